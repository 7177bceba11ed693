// Process-wide supervisor state: independent atomics plus one lock-guarded slot for the
// development-launch child handle. Nothing here is persisted.
#pragma once

#include "app_handle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvanta {

class BackendState {
public:
    std::atomic<std::uint16_t> port{0};
    std::atomic<bool> api_enabled{false};
    std::atomic<std::uint32_t> pid{0}; // 0 = no backend
    std::atomic<bool> running{false};
    std::atomic<bool> shutting_down{false};

    // One start, stop or restart at a time: whoever holds it owns the backend's lifecycle.
    std::mutex lifecycle;
    // Counts stop requests, so that a start waiting for health sees one and gives way.
    std::atomic<std::uint64_t> stop_requests{0};

    // Replaces (and drops) any previous development-launch handle.
    void store_child_handle(std::unique_ptr<SidecarChild> child);
    // Empty when the backend was not started through the development launch.
    std::unique_ptr<SidecarChild> take_child_handle();

private:
    std::mutex m_child_mutex;
    std::unique_ptr<SidecarChild> m_child_handle;
};

BackendState& backend_state();

} // namespace orvanta
