// YAML documents as JSON values, so the rest of the catalogue code works on one tree type.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qx::solutions {

// Parses YAML text (YAML 1.2 core schema: only true/false, null/~, and numbers are typed;
// quoted scalars always stay strings). Throws std::runtime_error with line and column on
// malformed input.
nlohmann::json parse_yaml(const std::string& text);

} // namespace qx::solutions
