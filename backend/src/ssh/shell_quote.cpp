/*
 * Single-quotes text for a remote shell and builds NAME='value' prefixes from a map, in the map's
 * key order.
 */
#include "ssh/shell_quote.h"

namespace qx::ssh {

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        // An embedded quote closes the quoting, adds an escaped quote and reopens it, so it's
        // becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string environment_prefix(const std::map<std::string, std::string>& variables) {
    std::string prefix;
    for (const auto& [name, value] : variables)
        prefix += name + "=" + shell_quote(value) + " ";
    return prefix;
}

} // namespace qx::ssh
