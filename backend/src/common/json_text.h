// Writes text into a JSON string without a JSON library's per-character cost: the relays
// put megabytes of device output into JSON answers, where the general serialiser was most
// of the time spent. One pass over the text; runs that need no escaping are copied whole.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// Appends `text` to `out` as the inside of a JSON string (without the quotes): quotation
// marks, backslashes and control characters escaped, and every byte that is not part of a
// valid UTF-8 character replaced by U+FFFD, so the result is always valid JSON.
void append_json_string_content(std::string& out, std::string_view text);

// How many bytes at the start of `text` go into a JSON string as they are (printable
// ASCII other than quotation mark and backslash): text that is plain all through can be
// sent without being copied.
std::size_t json_plain_length(std::string_view text);

// The length of `text` without an unfinished UTF-8 character at its end (at most three
// bytes, whose rest is still to come when text arrives in pieces).
std::size_t complete_prefix_length(std::string_view text);

// `text` as a complete JSON string, quotes included.
std::string json_string(std::string_view text);

} // namespace qx
