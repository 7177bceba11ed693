// Stopping the backend (graceful, then forced), the restart sequence and the sweep for
// backends left over by an earlier run.
#pragma once

#include "app_handle.h"
#include "supervisor/result.h"

#include <cstddef>
#include <string>

namespace orvanta {

// Blocking for up to about 5.5 s. Stops run one at a time with starts and restarts (a start
// waiting for health gives way); only the caller that takes the recorded pid signals it.
void stop_backend();
// The same for a caller that already holds BackendState::lifecycle.
void stop_backend_locked();

// Ends recorded backends whose host is gone; returns how many it found.
std::size_t cleanup_leftover_backends();

// stop, 500 ms pause, start on the same port, navigate "main" to the backend. Blocking; call
// from a worker thread. Returns "Sidecar restarted" or "Failed to restart sidecar: {error}".
// A call while a restart runs waits for that one and returns its result.
Result<std::string> restart_sidecar(AppHandle& app);

} // namespace orvanta
