// Starting the backend, waiting for its health, and the startup task around both.
#pragma once

#include "app_handle.h"
#include "supervisor/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {

// --port <port> --host <address> [--api-enabled]
std::vector<std::string> backend_arguments(std::uint16_t port, bool api_enabled);

// Blocking: command line, environment, extraction or development launch, then up to 60
// health probes 500 ms apart with splash progress. Call from a worker thread. Waits while
// another start, stop or restart runs; refuses once the shutdown has begun, and gives up
// (stopping what it started) when a stop is requested while it waits for health.
Status start_backend(AppHandle& app, std::uint16_t port);
// The same for a caller that already holds BackendState::lifecycle.
Status start_backend_locked(AppHandle& app, std::uint16_t port);

// Spawns an extracted backend with piped output; records it in BackendState and starts the
// standard-output reader, standard-error reader and exit waiter (all detached).
Status launch_extracted(const std::filesystem::path& executable,
                        const std::vector<std::string>& arguments, const EnvList& environment);

inline constexpr std::chrono::milliseconds health_probe_time_limit{2000};

// One GET of http://127.0.0.1:{port}/api/health; true for a 2xx answer within `limit`.
bool probe_health(std::uint16_t port, std::chrono::milliseconds limit = health_probe_time_limit);

// True when something accepts a TCP connection on the loopback port within `limit`.
bool accepts_connection(std::uint16_t port, std::chrono::milliseconds limit);

// Runs start_backend, then navigates "main" to the backend or shows the failure splash.
void run_startup_task(AppHandle& app, std::uint16_t port);
// The same on a detached worker thread that keeps the application handle alive.
void spawn_startup_task(std::shared_ptr<AppHandle> app, std::uint16_t port);

std::string backend_url(std::uint16_t port); // http://127.0.0.1:{port}

} // namespace orvanta
