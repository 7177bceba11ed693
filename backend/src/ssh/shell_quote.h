// Quoting for the one place a command text is unavoidable: SSH exec takes one string that
// the remote shell parses. Every value goes in single quotes, so nothing in it is special.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qx::ssh {

// 'text' with each ' written as '\''.
std::string shell_quote(std::string_view text);

// NAME='value' … for an environment prefix; names must be valid variable names
// (checked by the caller).
std::string environment_prefix(const std::map<std::string, std::string>& variables);

} // namespace qx::ssh
