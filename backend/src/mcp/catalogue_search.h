// Searching the catalogue for an assistant: the words of a query, and whether a solution's
// summary holds them all.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::mcp {

// The query's words, lower-cased; blanks separate them.
std::vector<std::string> query_words(const std::string& query);

// True when every word occurs (any case) in one of the summary's texts: the string values at
// any depth, never its field names (otherwise "name" would match every solution).
bool summary_matches(const nlohmann::json& summary, const std::vector<std::string>& words);

} // namespace qx::mcp
