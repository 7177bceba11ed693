/*
 * Screens outside JSON text for excessive nesting with one linear scan and only then hands it to
 * nlohmann's parser, reporting either failure as JsonTextError.
 */
#include "shared/json_depth.h"

#include <string>

namespace orvanta::shared {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        // Inside a string only the closing quote matters, and a backslash consumes the next
        // character, so an escaped quote does not end the string and brackets inside it never
        // count.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Example: "[[1]]" with limit 1 reaches depth 2 at the second bracket and returns true
            // there.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Decremented only above zero, so stray closing brackets cannot drive the count below
            // zero.
            --depth;
        }
    }
    return false;
}

nlohmann::json parse_outside_json(std::string_view text) {
    if (nests_deeper_than(text, max_json_depth))
        throw JsonTextError("nests deeper than " + std::to_string(max_json_depth) + " levels");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        // Only the byte offset is taken from the parser's error, never its message.
        throw JsonTextError("is not JSON (error at byte " + std::to_string(error.byte) + ")");
    }
}

} // namespace orvanta::shared
