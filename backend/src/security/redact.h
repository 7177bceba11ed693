// Removes secrets from text that is about to be logged.
#pragma once

#include <string>
#include <string_view>

namespace qx::security {

// True for parameter, field and header names that carry secrets (keys, tokens, passwords).
bool is_secret_name(std::string_view name);

// A raw query string with the values of secret parameters replaced by "***".
std::string redact_query(std::string_view raw_query);

// Free text (command lines, log messages) with values after secret names ("password=…",
// "token: …", "Authorization: Bearer …", "X-API-Key: …") and our API keys replaced.
std::string redact_text(std::string_view text);

} // namespace qx::security
