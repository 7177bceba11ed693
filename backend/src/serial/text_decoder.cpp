/*
 * Turns byte chunks into valid UTF-8 and carries up to three trailing bytes of an unfinished
 * character into the next decode call. Each pass copies the longest valid run. At the stop point
 * it either keeps a short tail that could still be completed, or emits one U+FFFD for the
 * offending byte and goes on from the next one.
 */
#include "serial/text_decoder.h"

#include <glib.h>

namespace qx::serial {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the character a lead byte starts; 0 when it starts none.
std::size_t sequence_length(unsigned char lead) {
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 only begin overlong or out-of-range sequences, so
    // they count as starting none.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `tail` could still become one valid character.
bool is_unfinished_character(std::string_view tail) {
    auto length = sequence_length(static_cast<unsigned char>(tail.front()));
    // A tail already as long as its lead demands failed validation, so it cannot be completed by
    // more bytes.
    if (length == 0 || tail.size() >= length) return false;
    for (std::size_t i = 1; i < tail.size(); ++i)
        if ((static_cast<unsigned char>(tail[i]) & 0xC0) != 0x80) return false;
    return true;
}

} // namespace

std::string TextDecoder::decode(std::string_view bytes) {
    // m_partial is moved out and cleared, so a tail found in this call is the only thing kept
    // afterwards.
    std::string input = std::move(m_partial);
    m_partial.clear();
    input.append(bytes);
    std::string text;
    text.reserve(input.size());
    std::string_view rest = input;
    while (!rest.empty()) {
        const char* end = nullptr;
        g_utf8_validate_len(rest.data(), rest.size(), &end);
        auto valid = static_cast<std::size_t>(end - rest.data());
        text.append(rest.substr(0, valid));
        rest.remove_prefix(valid);
        if (rest.empty()) break;
        // Only a short tail that could still be completed waits; e.g. E2 82 at the end waits for
        // its third byte, while E2 41 gets one replacement and then 'A'.
        if (rest.size() < 4 && is_unfinished_character(rest)) {
            m_partial = rest;
            break;
        }
        text.append(kReplacement);
        rest.remove_prefix(1);
    }
    return text;
}

} // namespace qx::serial
