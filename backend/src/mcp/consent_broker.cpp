/*
 * Holds consent requests until they are answered, cancelled or expired. ask files a request under
 * a random id with a deadline and wakes the timer thread. answer and the timer both end a request
 * through decide, which removes it under the mutex and then calls its callback; cancel removes a
 * request without calling its callback. m_changes counts additions, so the timer thread can tell a
 * new request from a spurious wake.
 */
#include "mcp/consent_broker.h"

#include <algorithm>

#include "security/key_crypto.h"

namespace qx::mcp {

// The timer thread starts here and runs expire_loop until the destructor asks it to stop.
ConsentBroker::ConsentBroker(std::chrono::milliseconds timeout)
    : m_timeout(timeout), m_timer([this](std::stop_token stop) { expire_loop(stop); }) {}

// Requests still waiting are dropped with their callbacks: the service is going away, and
// with it the connections their answers would go to.
ConsentBroker::~ConsentBroker() {
    m_timer.request_stop();
    m_wake.notify_all();
}

std::string ConsentBroker::ask(ConsentRequest request, OnDecision on_decision) {
    auto id = security::random_hex(16);
    const auto now = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_pending.emplace(
            id, Pending{std::move(request), std::move(on_decision), now, now + m_timeout});
        // Bumping m_changes under the lock ends the timer's wait, even when the table was empty
        // and the timer had no deadline to wait for.
        ++m_changes;
    }
    m_wake.notify_all();
    return id;
}

// Returns false for an id that is unknown, already decided, cancelled or expired.
bool ConsentBroker::answer(const std::string& id, bool allow) {
    return decide(id, allow ? Decision::allowed : Decision::denied);
}

void ConsentBroker::cancel(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_pending.erase(id);
}

nlohmann::json ConsentBroker::pending() {
    std::lock_guard lock(m_mutex);
    std::vector<const std::pair<const std::string, Pending>*> ordered;
    for (const auto& entry : m_pending)
        ordered.push_back(&entry);
    // Ids are random, so the table's order carries no meaning; sorting by creation lists the
    // oldest request first. The pointers stay valid because the lock is held throughout.
    std::sort(ordered.begin(), ordered.end(),
              [](auto* a, auto* b) { return a->second.created < b->second.created; });
    auto list = nlohmann::json::array();
    const auto now = Clock::now();
    for (const auto* entry : ordered) {
        const auto& request = entry->second.request;
        // Truncated to whole seconds, so 29.7 s left shows as 29. Clamped at 0 for requests past
        // their deadline that the timer has not removed yet.
        const auto left =
            std::chrono::duration_cast<std::chrono::seconds>(entry->second.deadline - now);
        list.push_back({{"id", entry->first},
                        {"client", request.client},
                        {"tool", request.tool},
                        {"action", request.action},
                        {"target", request.target},
                        {"expires_in", std::max<long long>(0, left.count())}});
    }
    return list;
}

// The request leaves the table before its callback runs, so a second answer (or the timer)
// finds nothing.
bool ConsentBroker::decide(const std::string& id, Decision decision) {
    OnDecision on_decision;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_pending.find(id);
        if (found == m_pending.end()) return false;
        on_decision = std::move(found->second.on_decision);
        m_pending.erase(found);
    }
    // The callback runs without the lock, so it may call back into the broker without deadlocking.
    on_decision(decision);
    return true;
}

void ConsentBroker::expire_loop(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        const auto seen = m_changes;
        const auto changed = [&] { return m_changes != seen; };
        auto next = Clock::time_point::max();
        for (const auto& [id, pending] : m_pending)
            next = std::min(next, pending.deadline);
        // With no pending request there is no deadline, so the thread waits until an addition or a
        // stop.
        if (next == Clock::time_point::max())
            m_wake.wait(lock, stop, changed);
        else
            m_wake.wait_until(lock, stop, next, changed);
        std::vector<std::string> late;
        for (const auto& [id, pending] : m_pending)
            if (pending.deadline <= Clock::now()) late.push_back(id);
        // decide takes the mutex itself, so the lock must be released first. An answer that lands
        // in between wins, and decide then returns false for that id.
        lock.unlock();
        for (const auto& id : late)
            decide(id, Decision::timed_out);
        lock.lock();
    }
}

} // namespace qx::mcp
