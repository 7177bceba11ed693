// YAML documents as JSON values, so the rest of the catalogue code works on one tree type.
// Solution files come from imported packages and content updates, so reading them is
// bounded: size, nesting and what aliases expand to are limited before any tree is built.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace qx::solutions {

struct YamlLimits {
    std::size_t max_bytes = 1024 * 1024; // the text
    std::size_t max_depth = 64;          // nested sequences and mappings
    std::size_t max_values = 100000;     // values after expanding aliases
};

// Parses the first document of YAML text (YAML 1.2 core schema: only true/false, null/~, and
// numbers are typed; quoted scalars always stay strings). Throws std::runtime_error with a
// readable reason (and line and column where there is one) on malformed input, text that
// is not UTF-8, or a document past the limits.
nlohmann::json parse_yaml(const std::string& text, const YamlLimits& limits = {});

} // namespace qx::solutions
