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
// An object whose members the document does not list (free-form content).
inline Schema any_object(const std::string& description = "") {
    return typed("object", description);
}
// Any JSON value (author-written values passed on as they are).
inline Schema any_value(const std::string& description) {
    return {{"description", description}};
}
// An object whose members are named by data (ids, languages), each a `values`.
inline Schema map_of(Schema values, const std::string& description = "") {
    Schema schema = typed("object", description);
    schema["additionalProperties"] = std::move(values);
    return schema;
}
// No members beyond the listed ones.
inline Schema closed(Schema schema) {
    schema["additionalProperties"] = false;
    return schema;
}
// Texts (and lists of texts) of solution documents come in the asked language, with the
// languages an author gave beside them as `{name}_i18n` ({"en": …, "zh": …}).
inline Schema translated(Schema schema) {
    Schema translations = Schema::object();
    for (const auto& [name, property] : schema["properties"].items()) {
        const auto type = property.value("type", "");
        if (type == "string" ||
            (type == "array" && property["items"].value("type", "") == "string"))
            translations[name + "_i18n"] = map_of(property, "The same in each language given");
    }
    schema["properties"].update(translations);
    return schema;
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
