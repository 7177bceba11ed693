/*
 * A small HTTP/1.1 client for tests, using plain TCP sockets to an IPv4 or IPv6 literal.
 * send_request builds the request text, and send_raw sends bytes as given. Both go through
 * connect_to and send_and_read, which reads until the server closes and hands the raw bytes to
 * parse_response. send_request always adds Connection: close, so the end of the answer is the end
 * of the connection. free_port asks the kernel for an unused loopback port.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace qx::testing {
namespace {

// Owns one descriptor and closes it when destroyed. Moving leaves the source at -1, so only one
// object closes it.
class Socket {
public:
    explicit Socket(int family) : m_fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (m_fd < 0) throw std::runtime_error("socket failed");
    }
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    return text;
}

// Each chunk is a hex size line, that many bytes, then CRLF; size 0 ends the body and trailers are
// ignored. For "5\r\nhello\r\n0\r\n\r\n", size 5 is read at position 0 and "hello" taken. The
// position becomes 1 + 2 + 5 + 2 = 10, where size 0 stops it.
std::string decode_chunked(const std::string& body) {
    std::string result;
    std::size_t position = 0;
    while (position < body.size()) {
        std::size_t line_end = body.find("\r\n", position);
        if (line_end == std::string::npos) break;
        // stoul reads hex digits and stops at the first other character, so an extension after ";"
        // is dropped.
        std::size_t size = std::stoul(body.substr(position, line_end - position), nullptr, 16);
        if (size == 0) break;
        result += body.substr(line_end + 2, size);
        position = line_end + 2 + size + 2;
    }
    return result;
}

HttpResponse parse_response(const std::string& raw) {
    HttpResponse response;
    // Throws when the blank line ending the head never arrived.
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) throw std::runtime_error("incomplete response: " + raw);
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    std::istringstream status_line(line);
    std::string version;
    // From "HTTP/1.1 200 OK" the version is skipped and 200 is read. The status keeps its default
    // when there is no number.
    status_line >> version >> response.status;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Names are stored in lower case for header(). A repeated header keeps its last value, and
        // only leading spaces of the value are trimmed.
        response.headers[lower(line.substr(0, colon))] = value;
    }
    // The body is everything after the head. There is no Content-Length check, since the answer
    // was read to the end of the connection.
    response.body = raw.substr(head_end + 4);
    if (lower(response.header("transfer-encoding")) == "chunked")
        response.body = decode_chunked(response.body);
    return response;
}

} // namespace

namespace {

Socket connect_to(const std::string& address, std::uint16_t port) {
    // A colon can only be in an IPv6 literal; host names are not resolved.
    bool v6 = address.find(':') != std::string::npos;
    Socket socket(v6 ? AF_INET6 : AF_INET);
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0)
        throw std::runtime_error("connect to " + address + ":" + std::to_string(port) + " failed");
    // A 10 s receive timeout makes a silent server end the read loop instead of blocking the test.
    timeval timeout{10, 0};
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
}

// Sends as much of `bytes` as the server takes (it may answer and close early) and reads
// the answer until the server closes.
HttpResponse send_and_read(Socket& socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error rather than SIGPIPE.
        ssize_t count = ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<std::size_t>(count);
    }
    std::string raw;
    char buffer[65536];
    while (true) {
        ssize_t received = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        // Stops at the server's close, an error or the receive timeout.
        if (received <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(received));
    }
    // No bytes at all give a default-built HttpResponse.
    return raw.empty() ? HttpResponse{} : parse_response(raw);
}

} // namespace

HttpResponse send_request(const std::string& address, std::uint16_t port,
                          const HttpRequest& request) {
    bool v6 = address.find(':') != std::string::npos;
    Socket socket = connect_to(address, port);
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    bool has_host = false;
    bool has_type = false;
    // Headers given by the test go out first and as written. Host and Content-Type are added
    // afterwards only when missing.
    for (const auto& [name, value] : request.headers) {
        has_host = has_host || lower(name) == "host";
        has_type = has_type || lower(name) == "content-type";
        text += name + ": " + value + "\r\n";
    }
    // Bodies are JSON unless a test says otherwise, as they are from the web UI.
    if (!has_type && !request.body.empty()) text += "Content-Type: application/json\r\n";
    // An IPv6 address is bracketed, e.g. "[::1]:8080".
    if (!has_host && request.send_host)
        text +=
            "Host: " + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "\r\n";
    text += "Connection: close\r\n";
    // POST and PUT always get a length, "Content-Length: 0" for an empty body.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    text += "\r\n" + request.body;
    return send_and_read(socket, text);
}

HttpResponse send_raw(const std::string& address, std::uint16_t port, const std::string& bytes) {
    Socket socket = connect_to(address, port);
    return send_and_read(socket, bytes);
}

// Binding to port 0 (zeroed by {}) lets the kernel choose, and getsockname reads the choice. The
// socket closes on return, so the port is known to have been free only at that moment.
std::uint16_t free_port() {
    Socket socket(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace qx::testing
