/*
 * Decodes strict padded Base64 by looking each character up in a 256-entry table built at compile
 * time, where every byte outside the 64-symbol alphabet maps to a sentinel. The decoder leaves the
 * one or two trailing '=' out of the scanned length and shifts six bits per symbol into an
 * accumulator. It emits a byte whenever eight or more bits are pending, then rejects a final group
 * whose leftover bits are not zero. Every error names the offending byte value and its offset.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace orvanta {

namespace {

// Sentinel that no alphabet position (0 to 63) can equal.
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each symbol's entry is its position in the alphabet, so 'A' maps to 0 and '/' to 63.
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto sextets = make_table();

Error invalid_byte(unsigned char byte, std::size_t offset) {
    return Error{"Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) +
                 "."};
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return Error{"Invalid input length"};
    std::size_t padding = 0;
    // Only the last two characters can be padding: "QUI=" gives 1 and "QQ==" gives 2. A '='
    // anywhere earlier is absent from the table and fails as an invalid byte. Empty input passes
    // and decodes to an empty string.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_length = text.size() - padding;

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::uint8_t value = sextets[byte];
        if (value == invalid) return invalid_byte(byte, i);
        // Unsigned shifting may push old bits off the top, but at most 12 bits are ever pending,
        // so only the low bits that are still read matter.
        bits = (bits << 6) | value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<char>((bits >> bit_count) & 0xff));
        }
    }
    // A padded group ending in bits that no byte uses is not canonical: another encoder
    // would never write it, so the data was altered.
    if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
        // Worked example: for "QQ==", two symbols of value 16 give 12 bits. One byte, 0x41, is
        // emitted, and the 4 leftover bits are zero, so the input is accepted. "QR==" leaves a
        // leftover of 1 and is rejected here.
        const std::size_t last = data_length - 1;
        return Error{"Invalid last symbol " +
                     std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                     std::to_string(last) + "."};
    }
    return bytes;
}

} // namespace orvanta
