/*
 * Turns YAML text into an nlohmann JSON tree. `parse_yaml` loads it with yaml-cpp and rethrows its
 * errors as `std::runtime_error`, `to_json` walks the node tree recursively, and `plain_scalar`
 * types unquoted scalars. Only plain scalars become booleans, nulls or numbers; everything else
 * stays text.
 */
#include "solutions/yaml_json.h"

#include <re2/re2.h>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

namespace qx::solutions {
namespace {

// Only these spellings are typed; "yes", "on" or "0x1F" stay strings.
nlohmann::json plain_scalar(const std::string& text) {
    static const RE2 integer(R"([-+]?[0-9]+)");
    static const RE2 real(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    // An empty plain scalar, such as the value in "key:", reads as null.
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return nullptr;
    try {
        // The integer pattern is tried first, so "12" becomes an integer and "12.0" or "1e3" a
        // double.
        if (RE2::FullMatch(text, integer)) return std::stoll(text);
        if (RE2::FullMatch(text, real)) return std::stod(text);
    } catch (const std::out_of_range&) {
        // Numbers that do not fit stay text rather than failing the whole document.
    }
    return text;
}

// Sequences and mappings recurse into this function for each child.
nlohmann::json to_json(const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Null:
        return nullptr;
    case YAML::NodeType::Scalar:
        // yaml-cpp tags quoted scalars "!" and plain ones "?": only plain ones get typed.
        if (node.Tag() == "!") return node.Scalar();
        return plain_scalar(node.Scalar());
    case YAML::NodeType::Sequence: {
        auto array = nlohmann::json::array();
        for (const auto& item : node)
            array.push_back(to_json(item));
        return array;
    }
    case YAML::NodeType::Map: {
        auto object = nlohmann::json::object();
        for (const auto& entry : node) {
            if (!entry.first.IsScalar())
                throw std::runtime_error("mapping keys must be plain text");
            // When a key repeats, the later value replaces the earlier one.
            object[entry.first.Scalar()] = to_json(entry.second);
        }
        return object;
    }
    case YAML::NodeType::Undefined:
        break;
    }
    // Undefined nodes, and any type not listed, become null.
    return nullptr;
}

} // namespace

nlohmann::json parse_yaml(const std::string& text) {
    try {
        return to_json(YAML::Load(text));
    } catch (const YAML::Exception& error) {
        // Callers catch a single exception type; yaml-cpp's message, with its line and column, is
        // kept.
        throw std::runtime_error(error.what());
    }
}

} // namespace qx::solutions
