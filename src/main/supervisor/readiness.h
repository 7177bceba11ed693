// Waiting for the backend's health endpoint while the splash page shows progress.
#pragma once

#include "app_handle.h"

#include <cstdint>

namespace orvanta {

inline constexpr int health_probe_limit = 60;

// Up to 60 probes 500 ms apart; true at the first 2xx answer.
bool wait_for_health(AppHandle& app, std::uint16_t port);

} // namespace orvanta
