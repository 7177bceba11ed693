// Checks tool arguments against the tool's input schema before the tool runs. Covers the
// part of JSON Schema the tools declare: type, properties, required, additionalProperties,
// enum, minimum/maximum, minLength/maxLength and items.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qx::mcp {

// Nothing when `value` fits `schema`, else a readable reason naming the offending member
// ("arguments.limit: must be at most 500").
std::optional<std::string> check_arguments(const nlohmann::json& value,
                                           const nlohmann::json& schema,
                                           const std::string& where = "arguments");

} // namespace qx::mcp
