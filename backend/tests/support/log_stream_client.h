// A minimal blocking WebSocket client for tests of the log streams: it performs the
// upgrade handshake over a plain socket and reads text frames until the server closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::testing {

class LogStreamClient {
public:
    // Connects to 127.0.0.1:port and asks to upgrade `path`; extra headers are sent as given.
    LogStreamClient(std::uint16_t port, const std::string& path,
                    const std::map<std::string, std::string>& headers = {});
    ~LogStreamClient();
    LogStreamClient(const LogStreamClient&) = delete;
    LogStreamClient& operator=(const LogStreamClient&) = delete;

    // HTTP status of the upgrade answer (101 when accepted).
    int upgrade_status() const { return m_upgrade_status; }

    // The next text message, or nothing when the server closed or `timeout` passed.
    std::optional<nlohmann::json> next(std::chrono::milliseconds timeout);
    // Every message until the server closes (pings left out); stops after `timeout`.
    std::vector<nlohmann::json> read_until_close(std::chrono::milliseconds timeout);

    // Sends one text message (under 64 KiB).
    void send_text(const std::string& text);

    bool closed() const { return m_closed; }
    int close_code() const { return m_close_code; }
    std::string close_reason() const { return m_close_reason; }

private:
    bool read_exact(std::size_t count, std::string& into,
                    std::chrono::steady_clock::time_point deadline);
    void send_frame(int opcode, const std::string& payload);

    int m_fd = -1;
    int m_upgrade_status = 0;
    std::string m_buffer; // bytes read past the handshake
    bool m_closed = false;
    int m_close_code = 0;
    std::string m_close_reason;
};

} // namespace qx::testing
