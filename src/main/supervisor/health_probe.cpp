// A plain blocking HTTP/1.1 GET, so readiness checks depend on no main loop.
#include "supervisor/launch.h"

#include "supervisor/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace orvanta {

namespace {

UniqueFd connect_loopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) return UniqueFd();
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads until the end of the status line; the body is never read.
std::optional<std::string> read_status_line(int fd) {
    std::string received;
    char buffer[512];
    while (received.find("\r\n") == std::string::npos) {
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received.substr(0, received.find("\r\n"));
}

// "HTTP/1.1 204 No Content" → 204
std::optional<int> status_code(std::string_view status_line) {
    if (!status_line.starts_with("HTTP/")) return std::nullopt;
    std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos || status_line.size() < space + 4) return std::nullopt;
    int code = 0;
    const char* digits = status_line.data() + space + 1;
    auto [end, error] = std::from_chars(digits, digits + 3, code);
    if (error != std::errc{} || end != digits + 3) return std::nullopt;
    return code;
}

} // namespace

bool probe_health(std::uint16_t port) {
    UniqueFd fd = connect_loopback(port);
    if (!fd.valid()) return false;
    std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    if (!send_all(fd.get(), request)) return false;
    std::optional<std::string> line = read_status_line(fd.get());
    std::optional<int> code = line ? status_code(*line) : std::nullopt;
    return code && *code >= 200 && *code <= 299;
}

} // namespace orvanta
