/*
 * Computes the reflected CRC-32 a byte at a time from a 256-entry table built at compile time,
 * where each entry is one byte value shifted through eight single-bit reduction steps.
 */
#include "serial/crc32.h"

#include <array>

namespace qx::serial {
namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        table[n] = value;
    }
    return table;
}

constexpr auto kTable = make_table();

} // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t running) {
    // Inverting on entry and again on return lets a caller pass an earlier result as `running` to
    // continue one checksum over input split into pieces.
    std::uint32_t value = ~running;
    for (unsigned char byte : bytes)
        value = kTable[(value ^ byte) & 0xFF] ^ (value >> 8);
    return ~value;
}

} // namespace qx::serial
