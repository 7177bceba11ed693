// Reading solution.yaml's fields (as JSON) where any of them may be missing or mistyped.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qx::cli {

// The text field `name` of `object`; empty when it is absent or not text.
inline std::string text_of(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return "";
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

} // namespace qx::cli
