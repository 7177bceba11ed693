#include "relay/deadline.h"

namespace qx::relay {

Deadline::Deadline(GCancellable* cancellable, std::chrono::milliseconds limit) {
    g_object_ref(cancellable);
    m_watch = std::thread([this, cancellable, until = std::chrono::steady_clock::now() + limit] {
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait_until(lock, until, [this] { return m_stopping; })) {
                m_expired = true;
                g_cancellable_cancel(cancellable); // thread-safe
            }
        }
        g_object_unref(cancellable);
    });
}

Deadline::~Deadline() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_watch.join();
}

bool Deadline::expired() const {
    std::lock_guard lock(m_mutex);
    return m_expired;
}

} // namespace qx::relay
