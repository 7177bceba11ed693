/*
 * Turns dot-separated version texts into lists of numbers and compares them number by number after
 * padding the shorter list with zeros. A malformed text yields an empty list, which both functions
 * treat as invalid.
 */
#include "shared/version.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::shared {
namespace {

constexpr std::size_t kMaxParts = 8;
// 999,999,999 is below the uint32 maximum of 4,294,967,295.
constexpr std::size_t kMaxDigits = 9; // fits in uint32 without overflow checks

// The numbers of a version; empty for a malformed text.
std::vector<std::uint32_t> parts_of(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('.', start);
        auto part =
            text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        std::uint32_t value = 0;
        auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Rejects an empty part (as in "1..2" or "1."), signs and other non-digits, and a ninth
        // part.
        if (part.empty() || part.size() > kMaxDigits || error != std::errc() ||
            stop != part.data() + part.size() || parts.size() == kMaxParts)
            return {};
        parts.push_back(value);
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

} // namespace

bool is_valid_version(std::string_view text) {
    return !parts_of(text).empty();
}

int compare_versions(std::string_view a, std::string_view b) {
    // An empty text is handled before parsing because parts_of would call it malformed: two empty
    // texts are equal, and an empty one sorts first.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    auto left = parts_of(a);
    auto right = parts_of(b);
    if (left.empty() || right.empty())
        throw std::invalid_argument("invalid version \"" + std::string(left.empty() ? a : b) +
                                    "\"");
    // For "1.2" against "1.2.0", left becomes [1,2,0], so the texts are equal; otherwise vector
    // ordering compares number by number.
    auto size = std::max(left.size(), right.size());
    left.resize(size, 0);
    right.resize(size, 0);
    if (left == right) return 0;
    return left < right ? -1 : 1;
}

} // namespace orvanta::shared
