/*
 * Builds an OpenAPI 3.0.3 document from the router's route table, with one operation per route
 * under its path template, keyed by its lower-case method. operation_of puts each operation
 * together: to_openapi_path rewrites the pattern and lists the path parameters, and that list then
 * drives both parameters_of and responses_of. request_body_of and success_answer read the route's
 * doc and body kind. Error answers are derived from what a route takes (path parameters, a body,
 * query parameters), and the route's own declared errors then override them. Tags are gathered in
 * order of first use, and service_description adds the access, limits and WebSocket text.
 */
#include "server/openapi.h"

#include <algorithm>

namespace qx::server {
namespace {

using nlohmann::json;

struct PathTemplate {
    std::string path;                    // OpenAPI form: "{path...}" becomes "{path}"
    std::vector<std::string> parameters; // names in order
};

// Walks each "{...}" in turn and copies the literal text between them, so "/files/{id}/{path...}"
// gives the path "/files/{id}/{path}" and the parameters id and path, in that order.
PathTemplate to_openapi_path(const std::string& pattern) {
    PathTemplate result;
    std::size_t copied = 0;
    // Each search starts at `copied`, just past the last "}", so every brace pair is visited once
    // and left to right.
    for (auto open = pattern.find('{'); open != std::string::npos;
         open = pattern.find('{', copied)) {
        auto close = pattern.find('}', open);
        std::string name = pattern.substr(open + 1, close - open - 1);
        // A trailing "..." marks a rest-of-path parameter in the route pattern. OpenAPI has no
        // such form, so only the bare name is kept.
        if (name.ends_with("...")) name.resize(name.size() - 3);
        result.path += pattern.substr(copied, open - copied) + "{" + name + "}";
        result.parameters.push_back(name);
        copied = close + 1;
    }
    // Copies the literal tail after the last "}", or the whole pattern when it has no parameters.
    result.path += pattern.substr(copied);
    return result;
}

// Joins method and pattern, lower-cases letters and turns every other non-alphanumeric into "_".
// For example, "GET" and "/api/devices/{id}" give "get_api_devices__id_".
std::string operation_id(const http::Route& route) {
    std::string id = route.method + route.pattern;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) {
        return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
    });
    return id;
}

// Every error answer points at the shared Error schema in components, which requires a string
// `detail`.
json error_answer(const std::string& description) {
    return {{"description", description},
            {"content",
             {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}};
}

// Path parameters are required strings, described from route.doc.path or by a generic fallback.
// Query parameters come from route.doc.query, are never required and keep their declared type.
json parameters_of(const http::Route& route, const PathTemplate& path) {
    json parameters = json::array();
    for (const auto& name : path.parameters) {
        auto described = route.doc.path.find(name);
        parameters.push_back(
            {{"name", name},
             {"in", "path"},
             {"required", true},
             {"description", described != route.doc.path.end() ? described->second
                                                               : "The " + name + " (see the path)"},
             {"schema", {{"type", "string"}}}});
    }
    for (const auto& query : route.doc.query)
        parameters.push_back({{"name", query.name},
                              {"in", "query"},
                              {"required", false},
                              {"description", query.description},
                              {"schema", {{"type", query.type}}}});
    return parameters;
}

// The default multipart schema, used when a route declares none, has one required binary field
// named "file".
json upload_form() {
    return {{"type", "object"},
            {"properties", {{"file", {{"type", "string"}, {"format", "binary"}}}}},
            {"required", {"file"}}};
}

// A multipart body is always required. A JSON body is required only when the route declares a
// schema; otherwise it is an optional generic object.
json request_body_of(const http::Route& route) {
    const auto kind = http::body_kind(route);
    if (kind == http::BodyKind::multipart)
        return {{"required", true},
                {"content",
                 {{"multipart/form-data",
                   {{"schema",
                     route.doc.request.is_null() ? upload_form() : route.doc.request.value()}}}}}};
    // Other body kinds give null, which operation_of takes to mean no requestBody key.
    if (kind != http::BodyKind::json) return nullptr;
    json schema =
        route.doc.request.is_null() ? json{{"type", "object"}} : route.doc.request.value();
    return {{"required", !route.doc.request.is_null()},
            {"content", {{"application/json", {{"schema", schema}}}}}};
}

// A 204 answer carries no content. Otherwise the schema is the declared response, or a generic
// object for JSON, or a binary string for any other media type.
json success_answer(const http::Route& route) {
    json answer = {{"description", "Success"}};
    if (route.doc.status == 204) return answer;
    json schema = route.doc.response.value();
    if (schema.is_null())
        schema = route.doc.media_type == "application/json"
                     ? json{{"type", "object"}}
                     : json{{"type", "string"}, {"format", "binary"}};
    answer["content"] = {{route.doc.media_type, {{"schema", schema}}}};
    return answer;
}

// The answers every route can give, by what it takes, and those it declares itself.
json responses_of(const http::Route& route, const PathTemplate& path) {
    // The success key is the route's declared status as text, such as "200" or "201".
    json responses = {{std::to_string(route.doc.status), success_answer(route)}};
    // A route that can answer 416 serves ranges of its file.
    if (route.doc.errors.contains(416)) {
        // A 206 partial answer has the same content as the full success, only described
        // differently.
        auto part = success_answer(route);
        part["description"] = "The requested range of the file";
        responses["206"] = part;
    }
    // A std::map keeps the error answers in ascending status order, and it lets later steps
    // replace a description for the same status.
    std::map<int, std::string> errors = {
        {400, "The Host header is missing or malformed, or the path is not valid"},
        {401, "An API key is missing or wrong (requests from other machines only)"},
        {403, "Refused: a foreign page, a host name that is not this service's, or another "
              "machine while LAN access is off"},
        {500, "Internal error"},
    };
    // A 422 set here for path parameters is overwritten below when the route also takes a body.
    if (!path.parameters.empty()) {
        errors[404] = "Nothing found under that path";
        errors[422] = "A path parameter is not valid";
    }
    const auto kind = http::body_kind(route);
    if (kind == http::BodyKind::json || kind == http::BodyKind::multipart) {
        errors[413] = "The body is larger than this endpoint takes";
        errors[415] = kind == http::BodyKind::json ? "The body is not application/json"
                                                   : "The body is not multipart/form-data";
        errors[422] = "The body is not what this endpoint takes";
    }
    // The query text is used only when no path or body reason already claimed 422.
    if (!route.doc.query.empty() && !errors.contains(422))
        errors[422] = "A query parameter is not valid";
    // Declared errors come last, so they replace any generated description with the same status.
    for (const auto& [status, description] : route.doc.errors)
        errors[status] = description;
    for (const auto& [status, description] : errors)
        responses[std::to_string(status)] = error_answer(description);
    return responses;
}

// The parameters and requestBody keys are added only when they have content, so an operation
// without them omits the keys entirely.
json operation_of(const http::Route& route) {
    auto path = to_openapi_path(route.pattern);
    json operation = {
        {"tags", {route.tag}},
        {"summary", route.summary},
        {"description",
         route.doc.description.empty() ? route.summary + "." : route.doc.description},
        {"operationId", operation_id(route)},
        {"responses", responses_of(route, path)},
    };
    auto parameters = parameters_of(route, path);
    if (!parameters.empty()) operation["parameters"] = parameters;
    if (auto body = request_body_of(route); !body.is_null()) operation["requestBody"] = body;
    return operation;
}

// Fixed text about access, limits and the log stream, plus one bullet per WebSocket route. For
// example, prefix "/ws/logs" becomes "- `/ws/logs/{id}`: " followed by its summary.
std::string service_description(const Router& router) {
    std::string text =
        "Local service of Orvanta Solution: catalogue, devices and deployments. Every answer "
        "that is not a success is JSON with a readable `detail`.\n\n"
        "**Access.** Clients on this machine (loopback) need no key. While LAN access is on, "
        "requests from other machines need an API key, sent as `X-API-Key` or "
        "`Authorization: Bearer`. Pages of other origins are refused.\n\n"
        "**Limits.** JSON bodies up to 4 MiB (sent as `application/json`), uploads up to "
        "200 MiB (`multipart/form-data`), paths and query strings up to 8 KiB, headers up to "
        "32 KiB, JSON nested up to 64 levels.\n\n"
        "**WebSocket streams** (not operations of this document):\n";
    for (const auto& socket : router.websocket_routes())
        text += "\n- `" + socket.prefix + "/{id}`: " + socket.summary + ".";
    text += "\n\nThe deployment log stream `/ws/logs/{deployment_id}` sends one JSON text "
            "message per event: `{\"type\":\"log\",\"level\",\"message\",\"timestamp\"}` for log "
            "lines, `{\"type\":\"status\",\"status\",\"progress\"}` for state changes, "
            "`progress`, `device_started`, `device_completed`, `deployment_completed`, "
            "`pre_check_*` and `docker_not_installed` events, and `{\"type\":\"ping\"}` while "
            "quiet. A client that connects late first receives every stored message of the "
            "deployment, then live ones. Clients send nothing but pings and a close; an unknown "
            "deployment is closed with code 1000. With `?batch=1` on the address, messages ready "
            "at the same moment share one frame `{\"type\":\"batch\",\"messages\":[...]}` "
            "(the same messages, in order; at most 1,000 or about 64 KiB per frame).";
    return text;
}

} // namespace

// Paths are keyed by the rewritten template, so routes that share a pattern but differ in method
// share one path item. A second route with the same method and pattern replaces the first.
nlohmann::json openapi_document(const Router& router, const std::string& version) {
    json paths = json::object();
    std::vector<std::string> tags;
    for (const auto& route : router.routes()) {
        std::string method = route.method;
        // OpenAPI path items take lower-case method keys such as "get".
        std::transform(method.begin(), method.end(), method.begin(), ::tolower);
        paths[to_openapi_path(route.pattern).path][method] = operation_of(route);
        // A linear search keeps each tag once, in order of first appearance.
        if (std::find(tags.begin(), tags.end(), route.tag) == tags.end()) tags.push_back(route.tag);
    }
    json tag_list = json::array();
    for (const auto& tag : tags)
        tag_list.push_back({{"name", tag}, {"description", "Endpoints of the " + tag + " group"}});
    // In the top-level security list, the empty object makes authentication optional as one
    // alternative. The other two entries accept either key scheme. The server URL is templated on
    // a port variable.
    return {
        {"openapi", "3.0.3"},
        {"info",
         {{"title", "quorvex"},
          {"version", version},
          {"description", service_description(router)}}},
        {"servers",
         {{{"url", "http://127.0.0.1:{port}"},
           {"description", "This service on this machine"},
           {"variables",
            {{"port", {{"default", "3260"}, {"description", "The service's port"}}}}}}}},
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
        // No key on this machine; a key in either form from other machines (LAN access on).
        {"security",
         {json::object(), {{"ApiKeyHeader", json::array()}}, {{"BearerKey", json::array()}}}},
    };
}

} // namespace qx::server
