#include "supervisor/backend_state.h"

#include <utility>

namespace orvanta {

void BackendState::store_child_handle(std::unique_ptr<SidecarChild> child) {
    std::unique_ptr<SidecarChild> previous;
    {
        std::lock_guard lock(m_child_mutex);
        previous = std::exchange(m_child_handle, std::move(child));
    }
    // The previous handle is dropped outside the lock; dropping never kills its child.
}

std::unique_ptr<SidecarChild> BackendState::take_child_handle() {
    std::lock_guard lock(m_child_mutex);
    return std::move(m_child_handle);
}

BackendState& backend_state() {
    static BackendState state;
    return state;
}

} // namespace orvanta
