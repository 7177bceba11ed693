/*
 * Validates a JSON value against a small subset of JSON Schema, recursing through objects and
 * arrays. check_arguments checks the type keyword, then bounds and enum, then hands objects to
 * check_members and array elements back to itself with the items schema. Each step stops at the
 * first problem and returns it prefixed with the member's path, such as arguments.steps[1].host.
 * Keywords it does not know are ignored, so they never reject a value.
 */
#include "mcp/argument_check.h"

namespace qx::mcp {
namespace {

using nlohmann::json;

// An unknown type name matches any value. "integer" accepts only values that nlohmann stores as
// integers, so 3.0 fails where 3 passes, while "number" accepts both.
bool has_type(const json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "null") return value.is_null();
    return true;
}

// type may be one name or a list of names, and a value passes a list when it fits any string
// entry. For example, {"type":["string","null"]} given 5 reports the whole list as JSON text.
std::optional<std::string> check_type(const json& value, const json& schema) {
    if (!schema.contains("type")) return std::nullopt;
    const auto& type = schema["type"];
    if (type.is_string()) {
        if (has_type(value, type.get<std::string>())) return std::nullopt;
        return "must be of type " + type.get<std::string>();
    }
    if (type.is_array()) {
        for (const auto& one : type)
            if (one.is_string() && has_type(value, one.get<std::string>())) return std::nullopt;
        return "must be of type " + type.dump();
    }
    return std::nullopt;
}

// Bounds are inclusive and numbers are compared as double, so with maximum 500 the value 500
// passes and 501 gives "must be at most 500". A string's length is counted in bytes of its UTF-8
// text. enum applies to values of every type.
std::optional<std::string> check_bounds(const json& value, const json& schema) {
    if (value.is_number()) {
        const double number = value.get<double>();
        if (schema.contains("minimum") && number < schema["minimum"].get<double>())
            return "must be at least " + schema["minimum"].dump();
        if (schema.contains("maximum") && number > schema["maximum"].get<double>())
            return "must be at most " + schema["maximum"].dump();
    }
    if (value.is_string()) {
        const auto length = value.get_ref<const std::string&>().size();
        if (schema.contains("minLength") && length < schema["minLength"].get<std::size_t>())
            return "must have at least " + schema["minLength"].dump() + " characters";
        if (schema.contains("maxLength") && length > schema["maxLength"].get<std::size_t>())
            return "must have at most " + schema["maxLength"].dump() + " characters";
    }
    if (schema.contains("enum")) {
        for (const auto& allowed : schema["enum"])
            if (allowed == value) return std::nullopt;
        return "must be one of " + schema["enum"].dump();
    }
    return std::nullopt;
}

// required is checked before any member, so a missing required member is reported ahead of a
// malformed one. Members are visited in nlohmann's key order, which is sorted for its default
// object type, so when two members are bad the alphabetically first one is reported.
std::optional<std::string> check_members(const json& value, const json& schema,
                                         const std::string& where) {
    // Both branches are lvalues, so properties refers either to the schema's member or to this
    // empty local, with no copy made.
    const json empty = json::object();
    const auto& properties = schema.contains("properties") ? schema["properties"] : empty;
    for (const auto& name : schema.value("required", json::array()))
        if (!value.contains(name.get<std::string>()))
            return where + "." + name.get<std::string>() + ": is required";
    for (const auto& [name, member] : value.items()) {
        const auto path = where + "." + name;
        if (properties.contains(name)) {
            if (auto problem = check_arguments(member, properties[name], path)) return problem;
            continue;
        }
        // A member absent from properties is allowed when additionalProperties is missing or true,
        // rejected when it is false, and checked against it when it is an object schema.
        const auto extra = schema.value("additionalProperties", json(true));
        if (extra.is_boolean() && !extra.get<bool>()) return path + ": is not a known argument";
        if (extra.is_object())
            if (auto problem = check_arguments(member, extra, path)) return problem;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> check_arguments(const json& value, const json& schema,
                                           const std::string& where) {
    // A schema that is not an object, such as true or null, accepts anything.
    if (!schema.is_object()) return std::nullopt;
    if (auto problem = check_type(value, schema)) return where + ": " + *problem;
    if (auto problem = check_bounds(value, schema)) return where + ": " + *problem;
    // Objects return here, so an items keyword on an object schema is never used. Arrays without
    // items get only the type and enum checks.
    if (value.is_object()) return check_members(value, schema, where);
    if (value.is_array() && schema.contains("items")) {
        // Each element's path carries its index, such as arguments.targets[2]. An items given as a
        // list is not an object schema, so such elements pass.
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto problem = check_arguments(value[i], schema["items"],
                                               where + "[" + std::to_string(i) + "]"))
                return problem;
    }
    return std::nullopt;
}

} // namespace qx::mcp
