// Stopping the backend (graceful, then forced), the restart sequence and the sweep for
// backends left over by an earlier run.
#pragma once

#include "app_handle.h"
#include "supervisor/result.h"

#include <cstddef>
#include <string>

namespace orvanta {

// Blocking for up to about 5.5 s. Safe to call concurrently: only the caller that takes the
// recorded pid signals it.
void stop_backend();

// Returns the number of leftover processes found (and removed).
std::size_t cleanup_leftover_backends();

// stop, 500 ms pause, start on the same port, navigate "main" to the backend. Blocking; call
// from a worker thread. Returns "Sidecar restarted" or "Failed to restart sidecar: {error}".
Result<std::string> restart_sidecar(AppHandle& app);

} // namespace orvanta
