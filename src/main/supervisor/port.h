// Choice of the loopback port the backend listens on, once per host process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace orvanta {

// Suggests a port that is free right now, or nothing; each call may suggest another port.
using FreePortFinder = std::function<std::optional<std::uint16_t>()>;

// The real finder: asks the kernel for an unused port on 127.0.0.1.
std::optional<std::uint16_t> find_free_port();

// Up to ten suggestions checked by a real bind on 127.0.0.1, then an OS-assigned port.
// Aborts the process with "Failed to bind to any port" when nothing can be bound.
std::uint16_t pick_backend_port(const FreePortFinder& finder = find_free_port);

} // namespace orvanta
