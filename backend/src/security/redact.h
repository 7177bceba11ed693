// Removes secrets from text that is about to be logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::security {

// True for parameter, field and header names that carry secrets (keys, tokens, passwords).
bool is_secret_name(std::string_view name);

// A raw query string with the values of secret parameters replaced by "***".
std::string redact_query(std::string_view raw_query);

// `text` with every occurrence of each of `secrets` (known values, e.g. the password of
// this run) replaced by "***", in the given order (put longer ones first); empty ones are
// skipped.
std::string mask_values(std::string text, const std::vector<std::string>& secrets);

// Texts longer than this are cut before scanning (and the cut is said in the result).
inline constexpr std::size_t max_redacted_text = 16 * 1024;

// Free text (command lines, log messages) with values after secret names ("password=…",
// "token: …", "Authorization: Bearer …", "X-API-Key: …") and our API keys replaced, in time
// linear in its length.
std::string redact_text(std::string_view text);

} // namespace qx::security
