#include "relay/deadline.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "server/gobject_ptr.h"

namespace qx::relay {

using Clock = std::chrono::steady_clock;

struct Deadline::Watch {
    server::GObjectPtr<GCancellable> cancellable;
    std::atomic<bool> expired{false};
    std::multimap<Clock::time_point, std::shared_ptr<Watch>>::iterator at; // while watched
};

namespace {

// The watches in the order they expire. The thread starts with the first deadline and
// lives as long as the process (a detached thread: it holds nothing that needs an end).
class Watcher {
public:
    static Watcher& instance() {
        static Watcher* watcher = new Watcher; // never destroyed: its thread may outlive exit
        return *watcher;
    }

    void add(Clock::time_point until, const std::shared_ptr<Deadline::Watch>& watch) {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        watch->at = m_watches.emplace(until, watch);
        // Woken only when it would sleep past the new deadline: waking it costs the request
        // a switch between threads.
        if (until < m_sleeping_until) m_wake.notify_one();
    }

    void remove(Deadline::Watch& watch) {
        std::lock_guard lock(m_mutex);
        if (!watch.expired.load()) m_watches.erase(watch.at); // one that fired has left
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            // With nothing to watch it still looks once a second, so that a new deadline
            // further away than that need not wake it.
            auto first = m_watches.begin();
            auto now = Clock::now();
            m_sleeping_until = first == m_watches.end() ? now + kIdleLook : first->first;
            if (now < m_sleeping_until) {
                m_wake.wait_until(lock, m_sleeping_until);
                m_sleeping_until = Clock::time_point::min(); // awake: it sees every change
                continue;
            }
            auto watch = std::move(first->second);
            m_watches.erase(first);
            watch->expired = true;
            // Under the lock, so that a Deadline being destroyed waits for the cancel.
            g_cancellable_cancel(watch->cancellable.get()); // thread-safe
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    static constexpr std::chrono::seconds kIdleLook{1};
    bool m_started = false;
    Clock::time_point m_sleeping_until = Clock::time_point::min(); // not asleep
    std::multimap<Clock::time_point, std::shared_ptr<Deadline::Watch>> m_watches;
};

} // namespace

Deadline::Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
    : m_watch(std::make_shared<Watch>()) {
    m_watch->cancellable = server::retain(cancellable);
    Watcher::instance().add(Clock::now() + limit, m_watch);
}

Deadline::~Deadline() {
    Watcher::instance().remove(*m_watch);
}

bool Deadline::expired() const {
    return m_watch->expired.load();
}

} // namespace qx::relay
