// SLIP framing (RFC 1055) as the ESP32 serial ROM loader uses it: every packet starts and
// ends with 0xC0; 0xC0 and 0xDB inside are sent as 0xDB 0xDC and 0xDB 0xDD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::restore {

std::string slip_encode(std::string_view packet);

// Collects packets from a byte stream; bytes outside a frame (boot messages) are dropped.
class SlipDecoder {
public:
    explicit SlipDecoder(std::size_t max_packet = 1 << 16) : m_max_packet(max_packet) {}
    std::vector<std::string> feed(std::string_view bytes);

private:
    std::size_t m_max_packet;
    std::string m_packet;
    bool m_in_frame = false;
    bool m_escaped = false;
    bool m_overflow = false;
};

} // namespace qx::restore
