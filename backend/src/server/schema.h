// Short forms for the JSON Schemas that routes declare for the API document.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::schema {

using Schema = nlohmann::json;

inline Schema typed(const char* type, const std::string& description) {
    Schema schema = {{"type", type}};
    if (!description.empty()) schema["description"] = description;
    return schema;
}
inline Schema text(const std::string& description = "") {
    return typed("string", description);
}
inline Schema flag(const std::string& description = "") {
    return typed("boolean", description);
}
inline Schema integer(const std::string& description = "") {
    return typed("integer", description);
}
inline Schema number(const std::string& description = "") {
    return typed("number", description);
}
// An object whose members the document does not list (settings, solution documents).
inline Schema any_object(const std::string& description = "") {
    return typed("object", description);
}
inline Schema nullable(Schema schema) {
    schema["nullable"] = true;
    return schema;
}
inline Schema one_of_texts(std::vector<std::string> values, const std::string& description = "") {
    Schema schema = text(description);
    schema["enum"] = std::move(values);
    return schema;
}
inline Schema array(Schema items, const std::string& description = "") {
    Schema schema = typed("array", description);
    schema["items"] = std::move(items);
    return schema;
}
inline Schema object(std::initializer_list<std::pair<std::string, Schema>> properties,
                     std::vector<std::string> required = {}) {
    Schema schema = {{"type", "object"}, {"properties", Schema::object()}};
    for (const auto& [name, property] : properties)
        schema["properties"][name] = property;
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}
// The usual answer of a change: {"success": true, ...}.
inline Schema success(std::initializer_list<std::pair<std::string, Schema>> more = {}) {
    Schema schema = object(more);
    schema["properties"]["success"] = flag("Always true");
    schema["required"] = {"success"};
    return schema;
}

} // namespace qx::schema
