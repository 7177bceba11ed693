// One serial wizard connection: a terminal on one serial port, relayed over a WebSocket.
// The page sends port_open, send_line, action_click and close; the session answers with
// data (the port's bytes as UTF-8 text, batched and size-bounded), status, error and
// step_done (when the device prints the completion marker at the start of a line).
// The port is held in the owner registry from port_open until close, the socket's end or
// the device's disappearance. Main loop only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "serial/port_owners.h"
#include "serial/text_decoder.h"
#include "serial/tty_port.h"
#include "server/websocket_stream.h"

namespace qx::serial {

// The wizard's limits and defaults (documented in docs/serial-protocols.md).
namespace wizard {
inline constexpr const char* kDefaultMarker = "[[STEP_DONE]]";
inline constexpr std::size_t kMaxMarker = 64;
inline constexpr std::size_t kMaxLine = 4096;         // a line sent to the port
inline constexpr std::size_t kMaxDataMessage = 16384; // text of one data message
inline constexpr unsigned kBatchMilliseconds = 20;    // port bytes gathered before sending
inline constexpr std::size_t kSocketHighWater = 1 << 20;
inline constexpr std::size_t kMaxPortBacklog = 65536; // unwritten bytes for the port
} // namespace wizard

class WizardSession : public std::enable_shared_from_this<WizardSession> {
public:
    static void start(std::shared_ptr<server::WebSocketStream> socket, PortOwners& owners);
    ~WizardSession();

private:
    WizardSession(std::shared_ptr<server::WebSocketStream> socket, PortOwners& owners);
    void receive(const std::string& message);
    void open_port(const nlohmann::json& message);
    void write_line(const nlohmann::json& text);
    void close_port();
    void device_gone(const std::string& why);

    void watch_port();
    void unwatch_port();
    void read_port();
    void write_port();
    void take_text(std::string_view text);
    void flush_text(bool full_messages_only = false);
    void schedule_flush();

    void send(const nlohmann::json& message);
    void send_error(const std::string& message);

    std::shared_ptr<server::WebSocketStream> m_socket;
    PortOwners& m_owners;
    std::string m_holder;
    PortClaim m_claim;
    std::optional<TtyPort> m_port;
    unsigned m_read_watch = 0;
    unsigned m_write_watch = 0;
    unsigned m_flush_timer = 0;
    std::string m_to_port;
    TextDecoder m_decoder;
    std::array<char, 65536> m_read_buffer;
    std::string m_text; // decoded, not yet sent
    std::string m_line; // the current line, for the marker
    std::string m_marker = wizard::kDefaultMarker;
    std::string m_line_ending = "\r\n";
    std::optional<std::string> m_done_message; // a marker line seen in the unsent text
};

} // namespace qx::serial
