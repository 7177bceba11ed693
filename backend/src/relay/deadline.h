// Cancels a GCancellable when a time limit passes: the whole of a relayed request (connect,
// answer, body) gets one bound, which libsoup's per-read timeout alone does not give.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace qx::relay {

class Deadline {
public:
    Deadline(GCancellable* cancellable, std::chrono::milliseconds limit);
    ~Deadline(); // stops the watch (the thread ends at once)
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // True once the limit passed and the cancellable was cancelled for it.
    bool expired() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_expired = false;
    std::thread m_watch;
};

} // namespace qx::relay
