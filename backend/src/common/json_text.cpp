#include "common/json_text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the valid UTF-8 character starting `text` (its first byte is >= 0x80), or 0.
std::size_t valid_character_length(const unsigned char* text, std::size_t available) {
    auto in = [](unsigned char byte, unsigned char low, unsigned char high) {
        return byte >= low && byte <= high;
    };
    const unsigned char lead = text[0];
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;  // no overlong forms
        if (lead == 0xED) second_high = 0x9F; // no surrogates
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (available < length || !in(text[1], second_low, second_high)) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!in(text[i], 0x80, 0xBF)) return 0;
    return length;
}

// How many bytes at the start of `text` need no care: printable ASCII other than '"' and
// '\\'. Sixteen bytes at a time where the processor compares them at once, else eight.
std::size_t plain_prefix_length(const unsigned char* text, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\');
    // The bytes of the 16 at `at` that need a look.
    auto care = [&](std::size_t at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        // Signed: bytes from 0x80 on are negative, so below the space as well.
        return _mm_or_si128(
            _mm_cmplt_epi8(block, space),
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    };
    // 64 bytes at a time while all are plain (the usual text), then 16 to find the one.
    for (; i + 64 <= size; i += 64)
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(care(i), care(i + 16)),
                                           _mm_or_si128(care(i + 32), care(i + 48)))))
            break;
    for (; i + 16 <= size; i += 16)
        if (const int mask = _mm_movemask_epi8(care(i)))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
#else
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero = [&](std::uint64_t value) { return (value - ones) & ~value & highs; };
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
        if ((word & highs) | below_space | has_zero(word ^ (ones * '"')) |
            has_zero(word ^ (ones * '\\')))
            break;
    }
#endif
    while (i < size && text[i] >= 0x20 && text[i] < 0x80 && text[i] != '"' && text[i] != '\\')
        ++i;
    return i;
}

// The letter of a two-character escape ("\\n"), or 0 when the byte needs "\\u00XX".
char short_escape(unsigned char byte) {
    constexpr std::string_view from = "\"\\\n\r\t\b\f", to = "\"\\nrtbf";
    auto at = from.find(static_cast<char>(byte));
    return at == std::string_view::npos ? 0 : to[at];
}

void append_escape(std::string& out, unsigned char byte) {
    static constexpr char hex[] = "0123456789abcdef";
    if (char letter = short_escape(byte)) {
        const char code[] = {'\\', letter};
        out.append(code, sizeof code);
        return;
    }
    const char code[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
    out.append(code, sizeof code);
}

} // namespace

void append_json_string_content(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t run = 0; // start of the bytes not yet copied
    std::size_t i = 0;
    while (true) {
        i += plain_prefix_length(bytes + i, size - i);
        if (i == size) break;
        const unsigned char byte = bytes[i];
        if (byte >= 0x80) {
            if (auto length = valid_character_length(bytes + i, size - i)) {
                i += length;
                continue;
            }
        }
        out.append(text.data() + run, i - run);
        if (byte >= 0x80)
            out += kReplacement;
        else
            append_escape(out, byte);
        run = ++i;
    }
    out.append(text.data() + run, size - run);
}

std::size_t json_plain_length(std::string_view text) {
    return plain_prefix_length(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::size_t complete_prefix_length(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char byte = bytes[text.size() - back];
        if ((byte & 0xC0) == 0x80) continue; // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? text.size() - back : text.size();
    }
    return text.size();
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    append_json_string_content(out, text);
    out += '"';
    return out;
}

} // namespace qx
