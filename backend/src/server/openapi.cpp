#include "server/openapi.h"

#include <algorithm>
#include <regex>

namespace qx::server {
namespace {

struct PathTemplate {
    std::string path;                    // OpenAPI form: "{path...}" becomes "{path}"
    std::vector<std::string> parameters; // names in order
};

PathTemplate to_openapi_path(const std::string& pattern) {
    static const std::regex parameter(R"(\{([A-Za-z0-9_]+)(\.\.\.)?\})");
    PathTemplate result;
    for (std::sregex_iterator it(pattern.begin(), pattern.end(), parameter), end; it != end; ++it)
        result.parameters.push_back((*it)[1]);
    result.path = std::regex_replace(pattern, parameter, "{$1}");
    return result;
}

std::string operation_id(const http::Route& route) {
    std::string id = route.method + route.pattern;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) {
        return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
    });
    return id;
}

nlohmann::json error_response(const std::string& description) {
    return {{"description", description},
            {"content",
             {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}};
}

} // namespace

nlohmann::json openapi_document(const Router& router, const std::string& version) {
    nlohmann::json paths = nlohmann::json::object();
    std::vector<std::string> tags;
    for (const auto& route : router.routes()) {
        auto path = to_openapi_path(route.pattern);
        nlohmann::json parameters = nlohmann::json::array();
        for (const auto& name : path.parameters)
            parameters.push_back({{"name", name},
                                  {"in", "path"},
                                  {"required", true},
                                  {"schema", {{"type", "string"}}}});
        nlohmann::json operation = {
            {"tags", {route.tag}},
            {"summary", route.summary},
            {"operationId", operation_id(route)},
            {"responses",
             {{"200", {{"description", "Success"}}}, {"default", error_response("Error")}}},
        };
        if (!parameters.empty()) operation["parameters"] = parameters;
        if (route.method == "POST" || route.method == "PUT")
            operation["requestBody"] = {
                {"required", false},
                {"content", {{"application/json", {{"schema", {{"type", "object"}}}}}}}};
        std::string method = route.method;
        std::transform(method.begin(), method.end(), method.begin(), ::tolower);
        paths[path.path][method] = operation;
        if (std::find(tags.begin(), tags.end(), route.tag) == tags.end()) tags.push_back(route.tag);
    }
    nlohmann::json tag_list = nlohmann::json::array();
    for (const auto& tag : tags)
        tag_list.push_back({{"name", tag}});
    return {
        {"openapi", "3.0.3"},
        {"info",
         {{"title", "quorvex"},
          {"version", version},
          {"description", "Local service of Orvanta Solution. Requests from other machines "
                          "need an API key while LAN access is on."}}},
        {"tags", tag_list},
        {"paths", paths},
        {"components",
         {{"schemas",
           {{"Error",
             {{"type", "object"},
              {"properties", {{"detail", {{"type", "string"}}}}},
              {"required", {"detail"}}}}}},
          {"securitySchemes",
           {{"ApiKeyHeader", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-API-Key"}}},
            {"BearerKey", {{"type", "http"}, {"scheme", "bearer"}}}}}}},
        {"security",
         {{{"ApiKeyHeader", nlohmann::json::array()}}, {{"BearerKey", nlohmann::json::array()}}}},
    };
}

} // namespace qx::server
