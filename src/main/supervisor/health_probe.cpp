// A plain blocking HTTP/1.1 GET, so readiness checks depend on no main loop. Every step has a
// deadline: a backend that accepts and never answers must not hold the startup task forever.
#include "supervisor/launch.h"

#include "supervisor/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace orvanta {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    // Recomputes the remaining time on every pass, so a poll interrupted by a signal resumes with
    // only what is left of the deadline rather than the full span.
    for (;;) {
        // Rounding up keeps a remainder such as 0.4 ms as 1 ms instead of 0, which would end the
        // wait before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

UniqueFd connect_loopback(std::uint16_t port, Clock::time_point deadline) {
    // Non-blocking, so the connect below cannot stall past the deadline; the caller owns the
    // returned descriptor, and an invalid one means failure.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on in the
    // background and is awaited below.
    if (errno != EINPROGRESS && errno != EINTR) return UniqueFd();
    if (!wait_ready(fd.get(), POLLOUT, deadline)) return UniqueFd();
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says the attempt finished; SO_ERROR tells whether it succeeded, e.g.
    // ECONNREFUSED when nothing listens yet.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return UniqueFd();
    }
    return fd;
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that closed early into an error return instead of a SIGPIPE
        // for the whole process.
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN && !wait_ready(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (sent <= 0) return false;
        // A partial send leaves the rest of the view for the next pass.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads until the end of the status line; the body is never read.
std::optional<std::string> read_status_line(int fd, Clock::time_point deadline) {
    std::string received;
    char buffer[512];
    // The status line can arrive split over several reads, so bytes pile up until the first CRLF
    // appears; a peer closing before that yields nothing.
    while (received.find("\r\n") == std::string::npos) {
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN && !wait_ready(fd, POLLIN, deadline)) return std::nullopt;
            continue;
        }
        if (count <= 0) return std::nullopt;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received.substr(0, received.find("\r\n"));
}

// "HTTP/1.1 204 No Content" → 204
std::optional<int> status_code(std::string_view status_line) {
    if (!status_line.starts_with("HTTP/")) return std::nullopt;
    std::size_t space = status_line.find(' ');
    // Needs at least three characters after the first space; in "HTTP/1.1 204 No Content" the
    // space is at index 8 and the digits read are "204".
    if (space == std::string_view::npos || status_line.size() < space + 4) return std::nullopt;
    int code = 0;
    const char* digits = status_line.data() + space + 1;
    auto [end, error] = std::from_chars(digits, digits + 3, code);
    // All three characters must be digits, so "HTTP/1.1 20x" is rejected.
    if (error != std::errc{} || end != digits + 3) return std::nullopt;
    return code;
}

} // namespace

bool accepts_connection(std::uint16_t port, std::chrono::milliseconds limit) {
    return connect_loopback(port, Clock::now() + limit).valid();
}

bool probe_health(std::uint16_t port, std::chrono::milliseconds limit) {
    // One deadline covers connect, send and read together, so the whole probe never runs past
    // limit.
    const auto deadline = Clock::now() + limit;
    UniqueFd fd = connect_loopback(port, deadline);
    if (!fd.valid()) return false;
    std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    if (!send_all(fd.get(), request, deadline)) return false;
    std::optional<std::string> line = read_status_line(fd.get(), deadline);
    std::optional<int> code = line ? status_code(*line) : std::nullopt;
    // Only 2xx counts; a redirect, or a 503 while the backend warms up, is reported as not
    // healthy.
    return code && *code >= 200 && *code <= 299;
}

} // namespace orvanta
