/*
 * Checks and repairs UTF-8 by walking the text one sequence at a time with valid_sequence_length.
 * Validation stops at the first invalid sequence. Repair replaces a single byte at each invalid
 * step and goes on from the next byte.
 */
#include "supervisor/utf8.h"

#include <cstddef>

namespace orvanta {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `at`, or 0 when it is invalid (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t valid_sequence_length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // Leads 0x80 to 0xC1 are continuation bytes or overlong two-byte forms and give length 0;
    // leads 0xF5 to 0xFF are rejected on the next line.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // Narrowing the second byte's range excludes overlong forms (E0, F0), surrogates U+D800 to
    // U+DFFF (ED) and values past U+10FFFF (F4); for example ED A0 80 fails because A0 is above
    // 9F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = valid_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = valid_sequence_length(text, at);
        if (length == 0) {
            result += replacement_character;
            // Only one byte is skipped: for C3 28, C3 becomes U+FFFD and 28 is kept as '(' on the
            // next step.
            at += 1;
        } else {
            result += text.substr(at, length);
            at += length;
        }
    }
    return result;
}

} // namespace orvanta
