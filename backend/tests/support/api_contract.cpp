/*
 * Checks test responses against an OpenAPI-style document held in m_document. check takes a
 * request's method and target plus the response, finds the declared operation with operation_for
 * and looks up the response declared for the status. When the answer is JSON, it validates the
 * parsed body with mismatch. operation_for scores every path template with agreement and keeps the
 * best one, while mismatch walks schema and value together, following $ref into
 * components/schemas. Every check returns an empty string when nothing is wrong, otherwise a
 * one-line description of the first problem found.
 */
#include "support/api_contract.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace qx::testing {
namespace {

std::vector<std::string> split(const std::string& path) {
    // A leading slash gives an empty first segment and getline yields no trailing empty piece, so
    // "/api/x" becomes "", "api", "x", while "a//b" keeps its empty middle segment.
    std::vector<std::string> parts;
    std::istringstream stream(path);
    for (std::string part; std::getline(stream, part, '/');)
        parts.push_back(part);
    return parts;
}

bool is_parameter(const std::string& segment) {
    // At least one character is needed between the braces, so "{}" counts as a literal segment.
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Literal segments that agree; -1 when the template cannot name the path. A final parameter
// may take the rest of the path (file paths inside a solution).
int agreement(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
    // A template longer than the path never matches. A shorter one matches only when its last
    // segment is a parameter, which then stands for the rest of the path.
    if (pattern.size() > path.size()) return -1;
    if (pattern.size() < path.size() && (pattern.empty() || !is_parameter(pattern.back())))
        return -1;
    int literals = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (is_parameter(pattern[i])) {
            // A parameter needs a non-empty segment, so a doubled slash cannot fill it.
            if (path[i].empty()) return -1;
        } else if (pattern[i] == path[i]) {
            ++literals;
        } else {
            return -1;
        }
    }
    // Each agreeing literal scores two, and equal length adds one. For /api/solutions/demo, the
    // template /api/solutions/{id} agrees on "", api and solutions and scores 7, while
    // /api/{a}/{b} scores 5.
    return literals * 2 + (pattern.size() == path.size() ? 1 : 0);
}

std::string lower(std::string text) {
    // OpenAPI keys its operations by lowercase method names.
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    return text;
}

bool has_type(const nlohmann::json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    // A missing or unknown type name accepts any value; an integer also passes as "number".
    return true;
}

} // namespace

const nlohmann::json* ApiContract::operation_for(const std::string& method,
                                                 const std::string& path) const {
    const auto parts =
        split(path.size() > 1 && path.ends_with('/') ? path.substr(0, path.size() - 1) : path);
    const nlohmann::json* best = nullptr;
    int best_agreement = -1;
    for (const auto& [pattern, operations] : m_document["paths"].items()) {
        // HEAD is matched against GET. Templates that do not declare the method are skipped
        // entirely.
        auto found = operations.find(lower(method == "HEAD" ? "GET" : method));
        if (found == operations.end()) continue;
        int score = agreement(split(pattern), parts);
        // The strict comparison keeps the first of equal scores, and nlohmann::json iterates
        // object keys in sorted order.
        if (score > best_agreement) {
            best_agreement = score;
            best = &*found;
        }
    }
    return best;
}

std::string ApiContract::mismatch(const nlohmann::json& schema, const nlohmann::json& value,
                                  const std::string& where) const {
    if (schema.contains("$ref")) {
        // Only the fixed local prefix is cut off; any keys beside $ref are ignored.
        auto name =
            schema["$ref"].get<std::string>().substr(std::string("#/components/schemas/").size());
        return mismatch(m_document["components"]["schemas"][name], value, where);
    }
    // Null passes only under nullable: true; otherwise a typed schema rejects it.
    if (value.is_null() && schema.value("nullable", false)) return "";
    if (schema.contains("type") && !has_type(value, schema["type"]))
        return where + " is " + std::string(value.type_name()) + ", declared " +
               schema["type"].get<std::string>();
    // Enum entries are compared as whole JSON values, so 1 and "1" differ.
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
        return where + " = " + value.dump() + " is not among " + schema["enum"].dump();
    if (value.is_object()) {
        for (const auto& name : schema.value("required", nlohmann::json::array()))
            if (!value.contains(name.get<std::string>()))
                return where + " lacks the required " + name.get<std::string>();
        const auto properties = schema.value("properties", nlohmann::json::object());
        // additionalProperties defaults to true. Only a literal false rejects undeclared members;
        // an object schema validates them, and true leaves them unchecked.
        const auto others = schema.value("additionalProperties", nlohmann::json(true));
        for (const auto& [name, member] : value.items()) {
            const auto declared = properties.find(name);
            if (declared == properties.end() && others == false)
                return where + " has " + name + ", which is not declared";
            // Under additionalProperties true, an undeclared member gets a null schema and is
            // skipped.
            const auto& member_schema = declared != properties.end() ? *declared
                                        : others.is_object()         ? others
                                                                     : nullptr;
            if (member_schema.is_null()) continue;
            if (auto problem = mismatch(member_schema, member, where + "." + name);
                !problem.empty())
                return problem;
        }
    }
    // Each element is checked against items, and its index is added to the location, as in
    // answer.ports[2].
    if (value.is_array() && schema.contains("items"))
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto problem =
                    mismatch(schema["items"], value[i], where + "[" + std::to_string(i) + "]");
                !problem.empty())
                return problem;
    return "";
}

std::string ApiContract::check(const std::string& method, const std::string& target,
                               const HttpResponse& response) const {
    // The query string is cut off before matching.
    const auto path = target.substr(0, target.find('?'));
    // Only /api/ paths are checked, and a response with status 0 is never checked.
    if (!path.starts_with("/api/") || response.status == 0) return "";
    const auto* operation = operation_for(method, path);
    // No operation: an unknown path or method, answered with 404 or 405 and a detail.
    if (!operation) return "";
    const auto& responses = (*operation)["responses"];
    const auto status = std::to_string(response.status);
    // Every status the server sends, errors included, must be declared for the operation.
    if (!responses.contains(status))
        return method + " " + path + " answered " + status + ", which it does not declare";
    const auto& declared = responses[status];
    if (!declared.contains("content")) return "";
    auto media = response.header("content-type");
    // Parameters such as charset are removed from the media type.
    media = media.substr(0, media.find(';'));
    // Answers that are not JSON go unchecked; a JSON answer is reported where the operation
    // declares only other media types.
    if (media != "application/json") return "";
    const auto& content = declared["content"];
    if (!content.contains("application/json"))
        return method + " " + path + " answered JSON where " + content.dump() + " is declared";
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::parse_error&) {
        return method + " " + path + " answered a body that is not JSON";
    }
    auto problem = mismatch(content["application/json"]["schema"], body, "answer");
    // The problem is prefixed with method, path and status, as in "GET /api/x 200: answer.ports is
    // object, declared array".
    return problem.empty() ? "" : method + " " + path + " " + status + ": " + problem;
}

} // namespace qx::testing
