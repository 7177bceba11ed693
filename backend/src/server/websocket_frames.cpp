/*
 * Builds server frames and parses client frames for WebSocket connections. take_client_frame takes
 * one frame from the front of a receive buffer, unmasks it, and leaves incomplete data in place.
 * FrameSequence then checks frames in arrival order, assembling fragmented text messages and
 * validating UTF-8 and close payloads. Violation and violation_for give the close code and reason
 * to send back.
 */
#include "server/websocket_frames.h"

#include <utility>

#include <algorithm>

#include "common/utf8.h"

namespace qx::server::websocket {
namespace {

// Control payloads are capped at 125 bytes, so their length always fits the 7-bit field of the
// second header byte.
constexpr std::size_t kMaxControlPayload = 125;

// Opcodes 0x8 and above are control frames; the parser checks is_known first, so only close, ping
// and pong reach here from it.
bool is_control(Opcode opcode) {
    return static_cast<std::uint8_t>(opcode) >= 0x8;
}

// No default case: a nibble cast to Opcode with no enumerator, such as 0x3, falls out of the
// switch and returns false.
bool is_known(Opcode opcode) {
    switch (opcode) {
    case Opcode::continuation:
    case Opcode::text:
    case Opcode::binary:
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
        return true;
    }
    return false;
}

} // namespace

// The FIN bit is always set and the mask bit never is. A 300-byte payload gives the header bytes
// 0x81 (for text), 0x7E, 0x01, 0x2C.
void append_frame(std::string& out, Opcode opcode, std::string_view payload) {
    out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    const std::uint64_t length = payload.size();
    if (length < 126) {
        out.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    out.append(payload);
}

void append_close(std::string& out, std::uint16_t code, std::string_view reason) {
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    // The reason is cut to 123 bytes, so the two code bytes plus the reason stay within 125.
    payload.append(reason.substr(0, kMaxControlPayload - 2));
    append_frame(out, Opcode::close, payload);
}

// Returns nullopt with `error` none when more bytes are needed; the buffer is untouched until a
// whole frame is present, so the caller appends and calls again.
std::optional<ClientFrame> take_client_frame(std::string& buffer, std::size_t max_payload,
                                             ParseError& error) {
    error = ParseError::none;
    if (buffer.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer[i]); };
    const bool final = byte(0) & 0x80;
    const auto opcode = static_cast<Opcode>(byte(0) & 0x0F);
    // No extension is ever agreed, so the reserved bits must stay clear.
    if (byte(0) & 0x70) {
        error = ParseError::reserved_bits;
        return std::nullopt;
    }
    if (!is_known(opcode)) {
        error = ParseError::reserved_opcode;
        return std::nullopt;
    }
    // A client frame must carry the mask bit.
    if (!(byte(1) & 0x80)) {
        error = ParseError::unmasked;
        return std::nullopt;
    }
    std::uint64_t length = byte(1) & 0x7F;
    std::size_t at = 2;
    // 126 means a 16-bit length follows and 127 a 64-bit one, both big-endian; nothing is read
    // until those bytes have arrived.
    if (length == 126 || length == 127) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        if (buffer.size() < at + bytes) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = length << 8 | byte(at + i);
        at += bytes;
    }
    // Checked before max_payload, so an oversized control frame reports bad_control rather than
    // too_big.
    if (is_control(opcode) && (length > kMaxControlPayload || !final)) {
        error = ParseError::bad_control;
        return std::nullopt;
    }
    // Refused as soon as the header is read, without waiting for the payload to be buffered.
    if (length > max_payload) {
        error = ParseError::too_big;
        return std::nullopt;
    }
    // Waits for the four mask-key bytes plus the whole payload.
    if (buffer.size() < at + 4 + length) return std::nullopt;
    // `mask` points into `buffer`, so the erase below must come after the unmasking loop.
    const char* mask = buffer.data() + at;
    at += 4;
    ClientFrame frame{opcode, final, buffer.substr(at, static_cast<std::size_t>(length))};
    for (std::size_t i = 0; i < frame.payload.size(); ++i)
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
    // Removes the header, key and payload; any bytes of the next frame stay at the front.
    buffer.erase(0, at + static_cast<std::size_t>(length));
    return frame;
}

std::pair<std::uint16_t, std::string> close_details(std::string_view payload) {
    // A payload shorter than two bytes yields 1005 and an empty reason.
    if (payload.size() < 2) return {1005, ""};
    const auto code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(payload[0]) << 8 |
                                                 static_cast<std::uint8_t>(payload[1]));
    return {code, std::string(payload.substr(2))};
}

bool is_valid_close_code(std::uint16_t code) {
    // 1004–1006, 1015 and everything below 1000 or between 1015 and 2999 are refused.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

std::optional<Violation> FrameSequence::check(const ClientFrame& frame) {
    switch (frame.opcode) {
    case Opcode::close: {
        // An empty close payload is allowed; one byte cannot hold a code.
        if (frame.payload.size() == 1)
            return Violation{kCloseProtocolError, "Close frame of one byte"};
        if (frame.payload.empty()) return std::nullopt;
        auto [code, reason] = close_details(frame.payload);
        if (!is_valid_close_code(code))
            return Violation{kCloseProtocolError, "Invalid close code " + std::to_string(code)};
        if (!is_valid_utf8(reason))
            return Violation{kCloseInvalidData, "Close reason is not UTF-8"};
        return std::nullopt;
    }
    // Control frames may arrive between fragments and leave the message state alone.
    case Opcode::ping:
    case Opcode::pong:
        return std::nullopt;
    case Opcode::continuation:
        if (!m_in_message) return Violation{kCloseProtocolError, "Continuation without a message"};
        break;
    // A text or binary frame starts a new message and resets the accumulated text.
    default:
        if (m_in_message)
            return Violation{kCloseProtocolError, "New message inside a fragmented one"};
        m_in_message = true;
        m_message_opcode = frame.opcode;
        m_text.clear();
    }
    // Only text is accumulated and size-checked: with m_max_message 10, 6 bytes held plus a 5-byte
    // fragment is refused.
    if (m_message_opcode == Opcode::text) {
        if (m_text.size() + frame.payload.size() > m_max_message)
            return Violation{kCloseTooBig, "Message too big"};
        m_text += frame.payload;
    }
    // A non-final frame leaves the message open for continuations.
    if (!frame.final) return std::nullopt;
    m_in_message = false;
    // UTF-8 is checked only on the whole message, since a fragment may end inside a multi-byte
    // character.
    if (m_message_opcode == Opcode::text && !is_valid_utf8(m_text))
        return Violation{kCloseInvalidData, "Text message is not UTF-8"};
    // Each completed text message replaces any untaken one, so the caller takes it before checking
    // the next frame.
    if (m_message_opcode == Opcode::text) m_completed = std::move(m_text);
    m_text.clear();
    return std::nullopt;
}

std::optional<std::string> FrameSequence::take_completed_text() {
    return std::exchange(m_completed, std::nullopt);
}

// unmasked, bad_control and none fall to the generic protocol error.
Violation violation_for(ParseError error) {
    switch (error) {
    case ParseError::too_big:
        return {kCloseTooBig, "Message too big"};
    case ParseError::reserved_bits:
        return {kCloseProtocolError, "Reserved bits set"};
    case ParseError::reserved_opcode:
        return {kCloseProtocolError, "Reserved opcode"};
    default:
        return {kCloseProtocolError, "Protocol error"};
    }
}

} // namespace qx::server::websocket
