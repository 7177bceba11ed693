/*
 * Turns packets into SLIP frames and back. slip_encode wraps one packet with its escapes.
 * SlipDecoder keeps the half-read frame between feed calls, so a packet split across several
 * serial reads is joined up. Bytes before the first frame boundary are skipped, and an over-long
 * packet is dropped whole.
 */
#include "restore/slip.h"

namespace qx::restore {
namespace {
constexpr char kEnd = '\xC0';
constexpr char kEscape = '\xDB';
constexpr char kEscapedEnd = '\xDC';
constexpr char kEscapedEscape = '\xDD';
} // namespace

std::string slip_encode(std::string_view packet) {
    std::string frame;
    // The extra size/32 is only a guess at the number of escapes; if there are more, the string
    // simply grows.
    frame.reserve(packet.size() + packet.size() / 32 + 2);
    frame += kEnd;
    for (char byte : packet) {
        // Example: the packet bytes 41 C0 42 go out as C0 41 DB DC 42 C0.
        if (byte == kEnd) {
            frame += kEscape;
            frame += kEscapedEnd;
        } else if (byte == kEscape) {
            frame += kEscape;
            frame += kEscapedEscape;
        } else {
            frame += byte;
        }
    }
    frame += kEnd;
    return frame;
}

std::vector<std::string> SlipDecoder::feed(std::string_view bytes) {
    std::vector<std::string> packets;
    for (char byte : bytes) {
        if (byte == kEnd) {
            // Two ends in a row are a frame boundary, not an empty packet.
            if (m_in_frame && !m_packet.empty() && !m_overflow) packets.push_back(m_packet);
            m_packet.clear();
            m_in_frame = true;
            m_escaped = m_overflow = false;
            continue;
        }
        if (!m_in_frame) continue;
        if (m_escaped) {
            m_escaped = false;
            byte = byte == kEscapedEnd ? kEnd : byte == kEscapedEscape ? kEscape : byte;
        } else if (byte == kEscape) {
            m_escaped = true;
            continue;
        }
        // Past m_max_packet the bytes are no longer stored, and the flag makes the next end marker
        // drop the packet rather than return a cut-short one.
        if (m_packet.size() >= m_max_packet)
            m_overflow = true;
        else
            m_packet += byte;
    }
    return packets;
}

} // namespace qx::restore
