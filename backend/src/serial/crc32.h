// CRC-32 (IEEE 802.3, as zlib and PNG compute it), the checksum of the serial device
// protocols. Also compiled into the device simulator.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx::serial {

std::uint32_t crc32(std::string_view bytes, std::uint32_t running = 0);

} // namespace qx::serial
