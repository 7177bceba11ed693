// Cancels a GCancellable when a time limit passes: the whole of a relayed request (connect,
// answer, body) gets one bound, which libsoup's per-read timeout alone does not give.
// Every deadline is watched by one shared thread, so a request costs no thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <gio/gio.h>

namespace qx::relay {

class Deadline {
public:
    Deadline(GCancellable* cancellable, std::chrono::milliseconds limit);
    ~Deadline(); // stops the watch: the cancellable is not cancelled for it afterwards
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // True once the limit passed and the cancellable was cancelled for it.
    bool expired() const;

    struct Watch; // shared with the watching thread
private:
    std::shared_ptr<Watch> m_watch;
};

} // namespace qx::relay
