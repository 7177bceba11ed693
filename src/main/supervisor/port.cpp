#include "supervisor/port.h"

#include "supervisor/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvanta {

namespace {

constexpr int max_attempts = 10;

struct BindOutcome {
    std::optional<std::uint16_t> port; // the bound port, when it worked
    std::string error;
};

// A TCP listener on 127.0.0.1:port, closed again at once; port 0 lets the kernel choose.
BindOutcome bind_loopback_listener(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {std::nullopt, std::strerror(errno)};
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 1) != 0) {
        return {std::nullopt, std::strerror(errno)};
    }
    socklen_t length = sizeof address;
    // For port 0 this reads back the number the kernel chose.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {std::nullopt, std::strerror(errno)};
    }
    return {ntohs(address.sin_port), {}};
}

} // namespace

std::optional<std::uint16_t> find_free_port() {
    return bind_loopback_listener(0).port;
}

std::uint16_t pick_backend_port(const FreePortFinder& finder) {
    for (int attempt = 1; attempt <= max_attempts; ++attempt) {
        std::optional<std::uint16_t> suggestion = finder();
        // An empty suggestion still uses up one of the ten attempts, without a log line.
        if (!suggestion) continue;
        BindOutcome outcome = bind_loopback_listener(*suggestion);
        if (outcome.port) {
            spdlog::info("Found available port {} (attempt {})", *suggestion, attempt);
            return *suggestion;
        }
        spdlog::warn("Port {} from the free-port finder could not be bound: {} (attempt {})",
                     *suggestion, outcome.error, attempt);
    }
    spdlog::warn("Free-port finder failed after {} attempts, letting the OS assign a port",
                 max_attempts);
    // The kernel chooses the port here, so the finder plays no part in this last try.
    BindOutcome outcome = bind_loopback_listener(0);
    if (!outcome.port) {
        spdlog::critical("Failed to bind to any port: {}", outcome.error);
        std::fputs("Failed to bind to any port\n", stderr);
        // Without a port the backend cannot be started at all, so the process ends here instead of
        // returning.
        std::abort();
    }
    spdlog::info("OS assigned port {}", *outcome.port);
    return *outcome.port;
}

} // namespace orvanta
