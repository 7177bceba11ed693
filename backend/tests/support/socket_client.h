// A plain TCP client on loopback for tests that need the raw bytes of an exchange: what
// exactly arrives, when the server closes, and a client that stops reading or leaves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qx::testing {

class Client {
public:
    // A `receive_buffer` in bytes keeps the kernel from taking much on our behalf (tests of
    // a client that stops reading).
    explicit Client(std::uint16_t port, int receive_buffer = 0)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receive_buffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        timeval timeout{8, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(std::string_view bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Closes the sending side only: the server sees the end of the request stream.
    void finish_sending() { ::shutdown(m_fd, SHUT_WR); }

    // Bytes until `count` arrived, the server closed, or the read timed out.
    std::string receive(std::size_t count) {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < count) {
            ssize_t got = ::recv(m_fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (got <= 0) {
                m_closed = got == 0;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    // True once the server has closed the connection (not a read timeout).
    bool closed_by_server() {
        while (!m_closed && !receive(4096).empty()) {
        }
        return m_closed;
    }

    std::string head() {
        std::string bytes;
        while (bytes.find("\r\n\r\n") == std::string::npos) {
            auto got = receive(1);
            if (got.empty()) break;
            bytes += got;
        }
        return bytes;
    }

private:
    int m_fd;
    bool m_closed = false;
};

} // namespace qx::testing
