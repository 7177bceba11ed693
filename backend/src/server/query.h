// Parsing of raw query strings ("a=1&b=x+y&a=2").
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qx::server {

// Decoded parameters in order; "+" is a space; pairs with bad escapes are dropped.
std::multimap<std::string, std::string> parse_query(std::string_view raw_query);

} // namespace qx::server
