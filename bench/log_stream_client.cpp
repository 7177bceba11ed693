// Log stream client for bench/log_stream.sh (compiled by the script): opens N WebSocket
// connections to one path at once, one thread each, reads every frame until the server
// closes, and prints one JSON line: messages per client, seconds from the first frame
// holding the marker to the last frame, rates and average frame size. Pings are left out.
//   log_stream_client <port> <path> <clients> [marker]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// One client's counts and times; first and last stay at the clock's zero point until a frame sets
// them.
struct Result {
    long messages = 0;
    long bytes = 0;
    Clock::time_point first{}, last{};
    bool seen_marker = false;
};

// Buffered socket reader: need(n) makes n unread bytes available, and take(n) then hands them out.
// A pointer from take is only good until the next need, which may move or regrow the buffer.
class Reader {
public:
    explicit Reader(int fd) : m_fd(fd) {}
    bool need(std::size_t n) {
        while (m_end - m_start < n) {
            if (m_start > 0) {
                std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
                m_end -= m_start;
                m_start = 0;
            }
            // Grows to twice the request: a 3 MiB payload turns the 1 MiB buffer into 6 MiB.
            if (m_buffer.size() < n) m_buffer.resize(n * 2);
            ssize_t got = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
            // The server closed the connection or the read failed or timed out.
            if (got <= 0) return false;
            m_end += std::size_t(got);
        }
        return true;
    }
    const char* take(std::size_t n) {
        const char* at = m_buffer.data() + m_start;
        m_start += n;
        return at;
    }

private:
    int m_fd;
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
    std::size_t m_start = 0, m_end = 0;
};

int connect_upgrade(int port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    // The key is fixed; the server's accept answer is not checked, only skipped up to its blank
    // line.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    return fd;
}

void read_stream(int fd, const std::string& marker, Result& result) {
    Reader reader(fd);
    std::string head; // the upgrade answer ends with an empty line
    // Taking one byte at a time stops exactly at the blank line; bytes already buffered beyond it
    // stay for the frame loop.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (!reader.need(1)) return;
        head += *reader.take(1);
    }
    while (reader.need(2)) {
        const char* h = reader.take(2);
        int opcode = h[0] & 0x0f;
        // The low 7 bits of the second byte: 126 means a 16-bit length follows, 127 a 64-bit one,
        // both big-endian; server frames carry no mask, so the payload comes next.
        std::uint64_t length = std::uint8_t(h[1]) & 0x7f;
        if (length == 126) {
            if (!reader.need(2)) return;
            const char* e = reader.take(2);
            length = std::uint64_t(std::uint8_t(e[0])) << 8 | std::uint8_t(e[1]);
        } else if (length == 127) {
            if (!reader.need(8)) return;
            const char* e = reader.take(8);
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | std::uint8_t(e[i]);
        }
        if (!reader.need(length)) return;
        const char* payload = reader.take(length);
        // A close frame ends this client's stream.
        if (opcode == 0x8) return;
        // Only text frames count; binary, pong and continuation frames are skipped.
        if (opcode != 0x1) continue;
        std::string_view text(payload, length);
        // A JSON ping message from the service, not a WebSocket ping frame, is ignored.
        if (text.starts_with("{\"type\":\"ping\"")) continue;
        auto now = Clock::now();
        // With a marker, timing starts at the first frame holding it, though earlier frames still
        // add to messages and bytes; without one, it starts at the first counted frame.
        if (!result.seen_marker && !marker.empty() && text.find(marker) != std::string_view::npos) {
            result.seen_marker = true;
            result.first = now;
        }
        if (result.messages == 0 && marker.empty()) result.first = now;
        result.last = now;
        ++result.messages;
        result.bytes += long(length);
    }
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <port> <path> <clients> [marker]\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    std::string path = argv[2];
    int clients = std::atoi(argv[3]);
    std::string marker = argc > 4 ? argv[4] : "";
    const auto count = static_cast<std::size_t>(clients);
    std::vector<Result> results(count);
    std::vector<int> fds;
    // All connections are opened before any reader starts, so they are all live at once.
    for (int i = 0; i < clients; ++i)
        fds.push_back(connect_upgrade(port, path));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            // A failed connect leaves that client with zero counts.
            if (fds[i] < 0) return;
            read_stream(fds[i], marker, results[i]);
            ::close(fds[i]);
        });
    for (auto& thread : threads)
        thread.join();
    // min starts from the first client so it can only fall; a client that read nothing pulls it to
    // 0.
    long min = results[0].messages, max = 0, total = 0, bytes = 0;
    auto first = results[0].first, last = results[0].last;
    for (const auto& r : results) {
        min = std::min(min, r.messages);
        max = std::max(max, r.messages);
        total += r.messages;
        bytes += r.bytes;
        // The window runs from the earliest start to the latest last frame over all clients.
        first = std::min(first, r.first);
        last = std::max(last, r.last);
    }
    double seconds = std::chrono::duration<double>(last - first).count();
    // per_client_rate uses the slowest client: 1000 messages over 2.000 s prints 500; total_rate
    // sums all clients; avg_frame_bytes is integer division, and both rates print 0 when seconds
    // is 0.
    std::printf(
        "{\"clients\": %d, \"messages_min\": %ld, \"messages_max\": %ld, \"seconds\": %.3f, "
        "\"per_client_rate\": %.0f, \"total_rate\": %.0f, \"avg_frame_bytes\": %ld}\n",
        clients, min, max, seconds, seconds > 0 ? double(min) / seconds : 0.0,
        seconds > 0 ? double(total) / seconds : 0.0, total ? bytes / total : 0);
}
