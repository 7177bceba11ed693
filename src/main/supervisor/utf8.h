// UTF-8 checks for text that comes from outside: backend output, paths, tool output.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

bool is_valid_utf8(std::string_view text);
// Each invalid sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

} // namespace orvanta
