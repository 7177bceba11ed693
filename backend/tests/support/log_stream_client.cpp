/*
 * Speaks just enough WebSocket over a blocking loopback socket to follow a server's log stream.
 * The constructor sends an upgrade request and builds the answer's head one byte at a time, so
 * frame bytes that arrived with it stay in m_buffer. read_exact is the only reader and keeps
 * leftovers there between calls. next decodes frames from the buffer, answers pings and a close,
 * and joins fragments into one JSON message. read_until_close calls next until the server closes
 * or the overall deadline passes, and every outgoing frame goes through send_frame.
 */
#include "support/log_stream_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qx::testing {

using Clock = std::chrono::steady_clock;

LogStreamClient::LogStreamClient(std::uint16_t port, const std::string& path,
                                 const std::map<std::string, std::string>& headers) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    std::string request = "GET " + path + " HTTP/1.1\r\n";
    // The defaults come first so that a caller's header with the same name replaces them. Because
    // this is a std::map, the headers go out sorted by name, not in the order written here.
    std::map<std::string, std::string> all = {{"Host", "127.0.0.1:" + std::to_string(port)},
                                              {"Upgrade", "websocket"},
                                              {"Connection", "Upgrade"},
                                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                              {"Sec-WebSocket-Version", "13"}};
    for (const auto& [name, value] : headers)
        all[name] = value;
    for (const auto& [name, value] : all)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
        throw std::runtime_error("cannot send the upgrade request");
    // Taking one byte at a time stops exactly at the blank line, so any frame bytes that came in
    // the same packet stay in m_buffer for next.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string chunk;
        if (!read_exact(1, chunk, deadline)) throw std::runtime_error("no upgrade answer");
        head += chunk;
    }
    // The status is the three characters after the first space of the status line; "HTTP/1.1 101
    // Switching Protocols" gives 101. Any other status marks the stream closed, so next returns
    // nothing at once.
    m_upgrade_status = std::stoi(head.substr(head.find(' ') + 1, 3));
    if (m_upgrade_status != 101) m_closed = true;
}

LogStreamClient::~LogStreamClient() {
    if (m_fd >= 0) ::close(m_fd);
}

// Serves count bytes from m_buffer and refills it with recv until it holds enough. It returns
// false when the deadline passes or recv reports close or error, and whatever was read stays
// buffered. One deadline spans every poll of a call.
bool LogStreamClient::read_exact(std::size_t count, std::string& into, Clock::time_point deadline) {
    while (m_buffer.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd waiting{m_fd, POLLIN, 0};
        // A timeout or interrupted poll loops back, so the time left is recomputed and the
        // deadline check ends the wait.
        if (::poll(&waiting, 1, int(left.count())) <= 0) continue;
        char chunk[65536];
        auto n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        m_buffer.append(chunk, std::size_t(n));
    }
    into = m_buffer.substr(0, count);
    m_buffer.erase(0, count);
    return true;
}

void LogStreamClient::send_frame(int opcode, const std::string& payload) {
    // Client frames are masked; a zero mask keeps the payload as it is.
    std::string frame;
    // The FIN bit is set with the opcode, so each message goes out as one unfragmented frame.
    frame += char(0x80 | opcode);
    if (payload.size() < 126) {
        // 0x80 is the mask bit that client frames must carry. Lengths under 126 fit in the low
        // seven bits, so a 5-byte payload gives 0x85.
        frame += char(0x80 | payload.size());
    } else {
        // The value 126 announces a 16-bit big-endian length; 300 bytes go out as 0x01 0x2C.
        frame += char(0x80 | 126); // messages of tests stay under 64 KiB
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xff);
    }
    // Four zero bytes form the masking key.
    frame += std::string(4, '\0');
    frame += payload;
    ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

void LogStreamClient::send_text(const std::string& text) {
    send_frame(0x1, text);
}

// One deadline covers all frames of the message together, not each frame.
std::optional<nlohmann::json> LogStreamClient::next(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::string message;
    while (!m_closed) {
        std::string head;
        if (!read_exact(2, head, deadline)) return std::nullopt;
        int opcode = head[0] & 0x0f;
        bool final_frame = head[0] & 0x80;
        // Server frames carry no mask, so the low seven bits are the length or the 126/127 escape.
        std::uint64_t length = std::uint8_t(head[1]) & 0x7f;
        std::string extended;
        if (length == 126) {
            if (!read_exact(2, extended, deadline)) return std::nullopt;
            length = std::uint8_t(extended[0]) << 8 | std::uint8_t(extended[1]);
        } else if (length == 127) {
            if (!read_exact(8, extended, deadline)) return std::nullopt;
            // The value 127 announces a 64-bit big-endian length, folded in byte by byte.
            length = 0;
            for (char byte : extended)
                length = length << 8 | std::uint8_t(byte);
        }
        std::string payload;
        if (!read_exact(std::size_t(length), payload, deadline)) return std::nullopt;
        // Records the code from the first two payload bytes and the rest as the reason. It then
        // echoes the code back to complete the close handshake.
        if (opcode == 0x8) {
            m_closed = true;
            if (payload.size() >= 2)
                m_close_code = std::uint8_t(payload[0]) << 8 | std::uint8_t(payload[1]);
            m_close_reason = payload.size() > 2 ? payload.substr(2) : "";
            send_frame(0x8, payload.substr(0, 2));
            return std::nullopt;
        }
        // A ping gets a pong with the same payload, and reading goes on within the same deadline.
        if (opcode == 0x9) {
            send_frame(0xA, payload);
            continue;
        }
        // Text and continuation frames are collected until a final frame. Binary and pong frames
        // are skipped.
        if (opcode == 0x1 || opcode == 0x0) {
            message += payload;
            if (final_frame) return nlohmann::json::parse(message);
        }
    }
    return std::nullopt;
}

// Each next call gets only the time left, so the whole read stays within timeout. Messages whose
// "type" field is "ping" are dropped.
std::vector<nlohmann::json> LogStreamClient::read_until_close(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::vector<nlohmann::json> messages;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        auto message = next(left);
        if (!message) break;
        if (message->value("type", "") != "ping") messages.push_back(std::move(*message));
    }
    return messages;
}

} // namespace qx::testing
