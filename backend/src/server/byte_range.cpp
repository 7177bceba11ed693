/*
 * Turns a Range header into one inclusive byte range clamped to the file size, or tells the caller
 * to send the whole file or answer 416; malformed, multi-range and reversed specs all fall back to
 * the whole file.
 */
#include "server/byte_range.h"

#include <charconv>

namespace qx::server {
namespace {

// Accepts only a nonempty run of digits filling the whole text; trailing characters or overflow
// give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

RangeResult parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
    if (!header || !header->starts_with("bytes=")) return {};
    std::string_view spec = header->substr(6);
    // Several ranges would need a multipart answer; the whole file is an allowed reply.
    if (spec.find(',') != std::string_view::npos) return {};
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    auto first = number(spec.substr(0, dash));
    auto last = number(spec.substr(dash + 1));
    if (!first && !last) return {};
    // With size 1000, "bytes=-50" gives 950-999, and "bytes=-5000" is cut to the whole 0-999.
    if (!first) { // suffix: the last N bytes
        if (*last == 0 || size == 0) return {RangeCheck::unsatisfiable, {}};
        std::uint64_t length = std::min(*last, size);
        return {RangeCheck::partial, {size - length, size - 1}};
    }
    if (last && *last < *first) return {};
    if (*first >= size) return {RangeCheck::unsatisfiable, {}};
    // With size 1000, "bytes=900-2000" is clamped to 900-999.
    return {RangeCheck::partial, {*first, std::min(last.value_or(size - 1), size - 1)}};
}

} // namespace qx::server
