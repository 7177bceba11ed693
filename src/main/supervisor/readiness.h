// Waiting for the backend's health endpoint while the splash page shows progress.
#pragma once

#include "app_handle.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace orvanta {

inline constexpr int health_probe_limit = 60;
// The whole wait, however slowly the probes are answered: a backend that accepts connections
// and never answers must still reach the failure splash in about a minute.
inline constexpr std::chrono::seconds health_wait_limit{60};

enum class Readiness { ready, timed_out, cancelled };

// Up to 60 probes 500 ms apart within 60 s; ready at the first 2xx answer. `cancelled` is
// asked between probes (a stop or the shutdown has begun).
Readiness wait_for_health(AppHandle& app, std::uint16_t port,
                          const std::function<bool()>& cancelled);

} // namespace orvanta
