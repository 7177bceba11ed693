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
constexpr std::uint16_t kCloseTooBig = 1009;

// Appends one final, unmasked frame to `out`.
void append_frame(std::string& out, Opcode opcode, std::string_view payload);
// Appends a close frame with its code and reason (cut to fit a control frame).
void append_close(std::string& out, std::uint16_t code, std::string_view reason);

struct ClientFrame {
    Opcode opcode;
    bool final;
    std::string payload; // unmasked
};

enum class ParseError { none, unmasked, too_big, bad_control };

// Takes one complete client frame from the front of `buffer`, when there is one.
// Frames longer than `max_payload` are refused (the connection is then closed).
std::optional<ClientFrame> take_client_frame(std::string& buffer, std::size_t max_payload,
                                             ParseError& error);

// The code and reason of a close frame's payload; 1005 (no code) when it has none.
std::pair<std::uint16_t, std::string> close_details(std::string_view payload);

} // namespace qx::server::websocket
