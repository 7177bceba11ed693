// Nesting depth of JSON text, found without building a document: a parser that recurses
// per level (and a document destroyed level by level) must never see hostile nesting.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::server {

// Deepest JSON bodies we accept: real documents of this service nest a handful of levels.
inline constexpr std::size_t max_json_depth = 64;

// True when arrays and objects in `text` nest deeper than `limit` (brackets inside strings
// do not count). Linear in the text; the text need not be valid JSON.
bool nests_deeper_than(std::string_view text, std::size_t limit);

} // namespace qx::server
