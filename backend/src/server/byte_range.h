// The single byte range of a Range request header ("bytes=0-99", "bytes=100-", "bytes=-50").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::server {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};

enum class RangeCheck {
    whole,         // no usable single range: send the whole file
    partial,       // send `range`
    unsatisfiable, // 416
};

struct RangeResult {
    RangeCheck check = RangeCheck::whole;
    ByteRange range;
};

RangeResult parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

} // namespace qx::server
