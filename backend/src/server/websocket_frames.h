// WebSocket framing (RFC 6455) for the streams we serve ourselves: frames the server sends
// (never masked) and the frames a client sends (always masked).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::server::websocket {

enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// Close codes we send.
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseProtocolError = 1002;
constexpr std::uint16_t kCloseInvalidData = 1007;
constexpr std::uint16_t kCloseTooBig = 1009;

// The only protocol version we speak (Sec-WebSocket-Version).
constexpr std::string_view kVersion = "13";

// Appends one final, unmasked frame to `out`.
void append_frame(std::string& out, Opcode opcode, std::string_view payload);
// Appends a close frame with its code and reason (cut to fit a control frame).
void append_close(std::string& out, std::uint16_t code, std::string_view reason);

struct ClientFrame {
    Opcode opcode;
    bool final;
    std::string payload; // unmasked
};

enum class ParseError { none, unmasked, too_big, bad_control, reserved_bits, reserved_opcode };

// Takes one complete client frame from the front of `buffer`, when there is one.
// Frames longer than `max_payload` are refused (the connection is then closed).
std::optional<ClientFrame> take_client_frame(std::string& buffer, std::size_t max_payload,
                                             ParseError& error);

// The code and reason of a close frame's payload; 1005 (no code) when it has none.
std::pair<std::uint16_t, std::string> close_details(std::string_view payload);

// Codes a peer may send in a close frame: the defined ones and those for applications
// (1004–1006 and 1015 are reserved and never sent).
bool is_valid_close_code(std::uint16_t code);

// Why a connection must be closed: the code and reason we send.
struct Violation {
    std::uint16_t code;
    std::string reason;
};

// Follows the client's frames in order, across fragments: continuations without a message
// in progress, a new message inside a fragmented one, text that is not UTF-8, messages over
// `max_message` bytes, and malformed close frames are violations.
class FrameSequence {
public:
    explicit FrameSequence(std::size_t max_message) : m_max_message(max_message) {}

    // The violation the frame commits, if any.
    std::optional<Violation> check(const ClientFrame& frame);
    // The text message the last checked frame completed, once (valid UTF-8).
    std::optional<std::string> take_completed_text();

private:
    std::size_t m_max_message;
    bool m_in_message = false;
    Opcode m_message_opcode = Opcode::text;
    std::string m_text; // the text message so far, checked as UTF-8 once complete
    std::optional<std::string> m_completed;
};

// The close code and reason for a frame-level parse error.
Violation violation_for(ParseError error);

} // namespace qx::server::websocket
