/*
 * Exposes Docker app management for deployed solutions twice over. Each entry of the endpoint
 * table becomes one route on this machine's engine and one on a remote engine reached over SSH,
 * both running the same Operation. Per request, the handler builds a DockerTarget, local or remote
 * from the connection in the JSON body, and passes it with the request and body to the operation,
 * which reads its query values and calls the docker_devices library. endpoint_doc derives both
 * variants' API documents from the same entry, adding the SSH members and the host requirement for
 * the remote one.
 */
#include "api/docker_devices.h"

#include <sstream>

#include "api/solution_lookup.h"
#include "api/solutions.h"
#include "docker_devices/app_actions.h"
#include "docker_devices/app_config.h"
#include "docker_devices/connection.h"
#include "docker_devices/managed_apps.h"
#include "docker_devices/recreate.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using docker_devices::DockerTarget;
using nlohmann::json;

// What one endpoint does, whichever engine the request names.
using Operation = std::function<json(DockerTarget&, const http::Request&, const json& body)>;

// One row of the endpoint table: the method and path of each variant, relative to
// /api/docker-devices/, the shared operation, and query, response and body schemas that serve only
// the API document.
struct Endpoint {
    const char* local_method; // nullptr: no local variant
    const char* local_path;
    const char* remote_method; // nullptr: no remote variant
    const char* remote_path;
    const char* summary;
    Operation run;
    std::vector<http::QueryParameter> query = {};
    schema::Schema response = schema::success();
    schema::Schema body = {}; // members of the body beyond the SSH connection
};

const http::QueryParameter lang_query = {"lang", "Language of names: en (default) or zh"};
const http::QueryParameter container_query = {"container_name", "A managed container"};

// Both variants of an endpoint in the API document: this machine, or over SSH.
http::RouteDoc endpoint_doc(const Endpoint& endpoint, bool remote) {
    // Both variants share this error list; only the description suffix differs.
    http::RouteDoc doc{
        .description = std::string(endpoint.summary) +
                       (remote ? ". On the Docker engine of the machine named in the body, over "
                                 "SSH."
                               : ". On this machine's Docker engine."),
        .path = {{"solution_id", "The solution whose app it is"}},
        .query = endpoint.query,
        .response = endpoint.response,
        .errors = {{403, "The container is not one our deployments started"},
                   {404, "No such app or container"},
                   {409, "The app cannot take this now (no image reference, files missing)"},
                   {502, "Docker failed there"},
                   {503, "Docker is not available there"}},
    };
    // A null body schema becomes an empty object so the SSH members can still be added to it.
    auto body = endpoint.body.is_null() ? schema::object({}) : endpoint.body;
    if (remote) {
        body["properties"]["host"] = schema::text("SSH host");
        body["properties"]["port"] = schema::integer("SSH port (22)");
        body["properties"]["username"] = schema::text();
        body["properties"]["password"] = schema::text("Kept in memory for this request only");
        body["required"] = {"host"};
        // The remote variant's document replaces the generic 502 description with the SSH login
        // one.
        doc.errors[502] = "The SSH login failed";
    }
    // A local endpoint without body members documents no request body at all.
    if (remote || !endpoint.body.is_null()) doc.request = body;
    return doc;
}

// A missing and an empty query value are both 422, naming the parameter.
std::string required_query(const http::Request& request, const char* name) {
    auto value = request.query_value(name).value_or("");
    if (value.empty()) throw http::HttpError(422, std::string(name) + " is required");
    return value;
}

// Splits on commas and trims spaces, not tabs, at both ends, dropping empty items: " a, b ,,c "
// gives a, b, c, and an empty string gives none.
std::vector<std::string> comma_list(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream stream(text);
    for (std::string name; std::getline(stream, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        // When the item was all spaces the first erase emptied it; find_last_not_of then gives
        // npos, npos + 1 wraps to 0, and this erase removes nothing.
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

json read_config(DockerTarget& target, solutions::SolutionStore& store,
                 const std::string& solution_id, solutions::Lang lang) {
    // The app on the target is resolved before the catalogue lookup; its first entry's compose
    // project selects the definition below.
    auto app = docker_devices::require_app(target, solution_id);
    auto solution = store.find(solution_id);
    json fields = json::array();
    // A solution missing from the catalogue still answers success with no fields, whereas writing
    // needs it.
    if (solution)
        fields = docker_devices::config_fields(
            docker_devices::app_definition(*solution, target.is_local(),
                                           app.front().compose_project),
            app, lang);
    return {{"success", true}, {"solution_id", solution_id}, {"config", {{"fields", fields}}}};
}

json write_config(DockerTarget& target, solutions::SolutionStore& store,
                  const std::string& solution_id, const json& body) {
    auto app = docker_devices::require_app(target, solution_id);
    auto solution = store.find(solution_id);
    if (!solution)
        throw http::HttpError(404, "Solution \"" + solution_id +
                                       "\" is not in the catalogue; its settings are unknown");
    // A missing values member becomes null and so fails the object check with 422.
    const auto& values = body.is_object() && body.contains("values") ? body["values"] : json();
    if (!values.is_object()) throw http::HttpError(422, "values must be an object");
    auto definition =
        docker_devices::app_definition(*solution, target.is_local(), app.front().compose_project);
    // An app whose definition declares no inputs has nothing to configure and is refused with 409
    // before anything is recreated.
    if (definition.inputs.empty())
        throw http::HttpError(409, "\"" + solution_id + "\" has no configurable parameters");
    // The new environment is computed from the definition, the current app and the submitted
    // values; the last member is left at its default.
    docker_devices::RecreateRequest recreate{
        solution_id,
        app,
        docker_devices::configured_environment(definition, solution_id, app, values),
        {}};
    // The containers are recreated with that environment before success is reported.
    docker_devices::recreate_app(target, recreate);
    return {{"success", true}, {"message", "Configuration applied; " + solution_id + " recreated"}};
}

// Each handler that captures store holds its own shared pointer, keeping the store alive for as
// long as the routes exist.
std::vector<Endpoint> endpoints(const std::shared_ptr<solutions::SolutionStore>& store) {
    return {
        {"GET",
         "local/check",
         "POST",
         "connect",
         "Whether Docker works there: {success, device: {hostname, docker_version}}",
         [](DockerTarget& target, const http::Request&, const json&) {
             return docker_devices::check_docker(target);
         },
         {},
         schema::success({{"device", schema::any_object("hostname, docker_version")}})},
        {"GET",
         "local/managed-apps",
         "POST",
         "managed-apps",
         "Apps our deployments started, grouped per solution (?lang=)",
         [store](DockerTarget& target, const http::Request& request, const json&) {
             return docker_devices::managed_apps(docker_devices::list_managed(target), *store,
                                                 target.is_local(), target.device_id(),
                                                 request_lang(request));
         },
         {lang_query},
         schema::any_object("Managed apps per solution")},
        {"POST",
         "local/container-action",
         "POST",
         "container-action",
         "Start, stop or restart a managed container (?container_name=&action=)",
         [](DockerTarget& target, const http::Request& request, const json&) {
             return docker_devices::container_action(target,
                                                     required_query(request, "container_name"),
                                                     required_query(request, "action"));
         },
         {container_query, {"action", "start, stop or restart"}}},
        {"POST",
         "local/check-update",
         "POST",
         "check-update",
         "Pull a managed container's image and recreate it when the image changed "
         "(?container_name=)",
         [store](DockerTarget& target, const http::Request& request, const json&) {
             return docker_devices::check_update(target, *store,
                                                 required_query(request, "container_name"));
         },
         {container_query}},
        {"GET",
         "local/config/{solution_id}",
         "POST",
         "config/{solution_id}",
         "An app's configurable fields with their current values (?lang=)",
         [store](DockerTarget& target, const http::Request& request, const json&) {
             return read_config(target, *store, request.param("solution_id"),
                                request_lang(request));
         },
         {lang_query},
         schema::success(
             {{"solution_id", schema::text()},
              {"config", schema::object({{"fields", schema::array(schema::any_object())}})}})},
        {"PUT",
         "local/config/{solution_id}",
         "PUT",
         "config/{solution_id}",
         "Apply new values ({values}) and recreate the app",
         [store](DockerTarget& target, const http::Request& request, const json& body) {
             return write_config(target, *store, request.param("solution_id"), body);
         },
         {},
         schema::success({{"message", schema::text()}}),
         schema::object({{"values", schema::any_object("New values by field id")}}, {"values"})},
        {"POST",
         "local/remove-app",
         "POST",
         "remove-app",
         "Remove an app's containers, optionally its images and volumes "
         "(?solution_id=&container_names=a,b&remove_images=&remove_volumes=)",
         [](DockerTarget& target, const http::Request& request, const json&) {
             // container_names may be omitted, giving an empty list; the two removal flags are
             // read from the query.
             return docker_devices::remove_app(
                 target,
                 {required_query(request, "solution_id"),
                  comma_list(request.query_value("container_names").value_or("")),
                  request.query_flag("remove_images"), request.query_flag("remove_volumes")});
         },
         {{"solution_id", "The solution whose app is removed"},
          {"container_names", "Containers to remove, comma separated"},
          {"remove_images", "Also remove their images", "boolean"},
          {"remove_volumes", "Also remove their volumes", "boolean"}}},
        {"POST",
         "local/prune-images",
         "POST",
         "prune-images",
         "Remove every image no container uses: {space_reclaimed}",
         [](DockerTarget& target, const http::Request&, const json&) {
             return docker_devices::prune_images(target);
         },
         {},
         schema::success({{"space_reclaimed", schema::text("Space freed, as Docker says it")}})},
    };
}

} // namespace

void register_docker_device_routes(server::Router& router, app::Context& ctx) {
    auto store = ensure_solution_store(ctx);
    app::Context* context = &ctx;
    const std::string base = "/api/docker-devices/";
    for (auto& endpoint : endpoints(store)) {
        // run is copied into both handlers because the vector from endpoints() is destroyed once
        // the loop ends.
        auto run = endpoint.run;
        router.add({endpoint.local_method, base + endpoint.local_path, "docker-devices",
                    std::string("This machine: ") + endpoint.summary,
                    [context, run](const http::Request& request) {
                        // A fresh local target per request; the body is optional here, and an
                        // empty one reads as {}.
                        auto target = DockerTarget::local(*context);
                        auto body = request.body.empty() ? json::object() : request.json();
                        return http::Response::json(run(target, request, body));
                    }},
                   endpoint_doc(endpoint, false));
        router.add({endpoint.remote_method, base + endpoint.remote_path, "docker-devices",
                    std::string("Over SSH (connection in the body): ") + endpoint.summary,
                    [context, run](const http::Request& request) {
                        // The remote variant always parses the body, since the SSH connection
                        // lives there, and hands that same body on to the operation.
                        auto body = request.json();
                        auto target =
                            DockerTarget::remote(*context, docker_devices::connection_from(body));
                        return http::Response::json(run(target, request, body));
                    }},
                   endpoint_doc(endpoint, true));
    }
}

} // namespace qx::api
