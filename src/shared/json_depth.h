// Nesting depth of JSON text, found without building a document: a parser that recurses
// per level (and a document destroyed level by level) must never see hostile nesting.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvanta::shared {

// Deepest JSON bodies we accept: real documents of this service nest a handful of levels.
inline constexpr std::size_t max_json_depth = 64;

// True when arrays and objects in `text` nest deeper than `limit` (brackets inside strings
// do not count). Linear in the text; the text need not be valid JSON.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// Why JSON text from outside was refused, in our words ("is not JSON (error at byte 3)",
// "nests deeper than 64 levels"), never the parser's own text.
struct JsonTextError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses JSON text from outside (request bodies, downloaded documents): nesting is checked
// before the document is built. Throws JsonTextError.
nlohmann::json parse_outside_json(std::string_view text);

} // namespace orvanta::shared
