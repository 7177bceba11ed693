/*
 * Wires the deployment engine into HTTP and WebSocket routes. Registration builds one log hub on
 * the database and one engine over the solution store and that hub, and stores the engine in the
 * context. The routes start a step, list or read records rendered by record_json, delete an ended
 * record, and subscribe a WebSocket to a deployment's log. record_json and record_schema describe
 * the same record, so a change to one needs the same change to the other.
 */
#include "api/deployments.h"

#include <libsoup/soup.h>

#include "api/solution_lookup.h"
#include "api/solutions.h"
#include "deploy/engine.h"
#include "server/schema.h"
#include "server/websocket_frames.h"
#include "server/websocket_stream.h"
#include "solutions/localize.h"

namespace qx::api {
namespace {

using nlohmann::json;

json record_json(const deploy::DeploymentRow& row, solutions::SolutionStore& store,
                 solutions::Lang lang) {
    // The solution id is the fallback name. It is used when the solution is gone from the store or
    // its summary in that language has no string name.
    std::string name = row.solution_id;
    if (auto solution = store.find(row.solution_id)) {
        const auto& summary = solution->summary_for(lang);
        if (summary.contains("name") && summary["name"].is_string())
            name = summary["name"].get<std::string>();
    }
    json record = {{"id", row.id},
                   {"solution_id", row.solution_id},
                   {"solution_name", name},
                   {"device_id", row.device_id},
                   {"status", row.status},
                   {"started_at", row.started_at},
                   {"finished_at", row.finished_at ? json(*row.finished_at) : json()},
                   {"current_step", row.current_step ? json(*row.current_step) : json()},
                   {"progress", row.progress},
                   {"steps", row.steps}};
    // error is added only when the row has one, which is why the schema does not list it as
    // required.
    if (row.error) record["error"] = *row.error;
    return record;
}

// The id is the one path segment after the prefix; anything else is no deployment.
std::string deployment_id_from(const std::string& path) {
    // For example, /ws/logs/abc gives abc. /ws/logs/, /ws/logs/a/b, an id longer than 64
    // characters and any path without this prefix all give an empty string, which the caller
    // treats as no deployment.
    constexpr std::string_view prefix = "/ws/logs/";
    if (!path.starts_with(prefix)) return "";
    auto id = path.substr(prefix.size());
    if (id.empty() || id.size() > 64 || id.find('/') != std::string::npos) return "";
    return id;
}

schema::Schema record_schema() {
    using namespace schema;
    // The required list matches the keys record_json always writes. It leaves out error, which
    // appears only on failure.
    return object({{"id", text()},
                   {"solution_id", text()},
                   {"solution_name", text("The solution's name in the asked language")},
                   {"device_id", text("The deployed step")},
                   {"status", text("running, completed, failed or stopped")},
                   {"started_at", text("ISO 8601, UTC")},
                   {"finished_at", nullable(text("ISO 8601, UTC"))},
                   {"current_step", nullable(text())},
                   {"progress", integer("0 to 100")},
                   {"steps", array(any_object())},
                   {"error", text("Why it failed, when it did")}},
                  {"id", "solution_id", "solution_name", "device_id", "status", "started_at",
                   "finished_at", "current_step", "progress", "steps"});
}

// Shared by the list and single-record routes, which both localise solution names.
const std::vector<http::QueryParameter> lang_query = {
    {"lang", "Language of names: en (default) or zh"}};

} // namespace

// Callers differ only in the wording for selected_devices and in which fields are required. This
// route requires only solution_id.
nlohmann::json deployment_start_schema(const std::string& steps,
                                       const std::vector<std::string>& required) {
    return schema::object(
        {{"solution_id", schema::text()},
         {"preset_id", schema::text("A preset of the solution")},
         {"selected_devices", schema::array(schema::text(), steps)},
         {"device_connections",
          schema::any_object("Per step: target, host, port, username, password and "
                             "the step's inputs")},
         {"options", schema::any_object("auto_install_docker, auto_replace_containers")}},
        required);
}

void register_deployment_routes(server::Router& router, app::Context& ctx) {
    auto store = ensure_solution_store(ctx);
    auto hub = deploy::LogHub::create(ctx.database);
    // The engine reads the same database through ctx and writes logs through the hub that the
    // WebSocket route subscribes to.
    auto engine = std::make_shared<deploy::DeploymentEngine>(ctx, store, hub);
    // Stored in the context so that code outside these routes can reach the same engine. The
    // handlers hold their own shared pointers.
    ctx.deployments = engine;

    router.add({"POST", "/api/deployments/start", "deployments",
                "Start deploying one step; follow it on /ws/logs/{deployment_id}",
                [engine](const http::Request& request) {
                    // engine->start checks the body and returns the new id. The answer always says
                    // running, because the step runs in the background; how it ends shows only on
                    // the WebSocket or in the record.
                    auto id = engine->start(request.json());
                    return http::Response::json(
                        {{"deployment_id", id}, {"status", deploy::status_running}});
                }},
               {.description = "Checks the request against the solution's deploy guide, stores a "
                               "record and starts the step in the background. Its log and state "
                               "follow on the WebSocket /ws/logs/{deployment_id}.",
                .request = deployment_start_schema("Step ids to deploy", {"solution_id"}),
                .response = schema::object({{"deployment_id", schema::text()},
                                            {"status", schema::one_of_texts({"running"})}},
                                           {"deployment_id", "status"}),
                .errors = {{404, "No such solution"}, {503, "Docker is not available"}}});
    router.add({"GET", "/api/deployments", "deployments", "Deployment history, newest first",
                [engine, store](const http::Request& request) {
                    auto lang = request_lang(request);
                    json list = json::array();
                    // Rows come back in the order records().list() gives them. Each is localised
                    // with the language read once per request.
                    for (const auto& row : engine->records().list())
                        list.push_back(record_json(row, *store, lang));
                    return http::Response::json(list);
                }},
               {.description = "Every stored deployment with its state and steps, newest first.",
                .query = lang_query,
                .response = schema::array(record_schema())});
    router.add({"GET", "/api/deployments/{id}", "deployments", "One deployment record",
                [engine, store](const http::Request& request) {
                    auto row = engine->records().find(request.param("id"));
                    // The unknown id is quoted back in the 404 message.
                    if (!row)
                        throw http::HttpError(404, "Deployment \"" + request.param("id") +
                                                       "\" not found");
                    return http::Response::json(record_json(*row, *store, request_lang(request)));
                }},
               {.description = "One deployment with its state and steps.",
                .path = {{"id", "The deployment id"}},
                .query = lang_query,
                .response = record_schema()});
    router.add(
        {"DELETE", "/api/deployments/{id}", "deployments",
         "Delete a finished deployment record and its log",
         [engine](const http::Request& request) {
             const auto& id = request.param("id");
             auto row = engine->records().find(id);
             if (!row) throw http::HttpError(404, "Deployment \"" + id + "\" not found");
             // Deletion is refused while the deployment is running, so a live step never loses its
             // record and log. A completed, failed or stopped deployment can be deleted.
             if (row->status == deploy::status_running)
                 throw http::HttpError(409, "Deployment \"" + id +
                                                "\" is still running; wait until it ends");
             // Removes the record together with its stored log, as the route description states.
             engine->records().remove(id);
             return http::Response::json({{"deleted", id}});
         }},
        {.description = "Deletes a deployment that has ended, with its stored log.",
         .path = {{"id", "The deployment id"}},
         .response = schema::object({{"deleted", schema::text("The deleted id")}}, {"deleted"}),
         .errors = {{409, "The deployment is still running"}}});
    // /ws/logs is matched as the route, and the id is cut from the full request path. A bad id
    // still gets a connection, which is then closed with a normal close code and a reason instead
    // of being refused.
    router.add_websocket(
        {"/ws/logs", "deployments",
         "Live log stream of a deployment: stored messages first, then live ones", nullptr,
         [hub](std::shared_ptr<server::WebSocketStream> connection, const http::Request& request) {
             auto id = deployment_id_from(request.path);
             if (id.empty()) {
                 connection->close(server::websocket::kCloseNormal, "Unknown deployment");
                 return;
             }
             // With the batch query flag set, the hub sends messages in batches; otherwise each
             // log message goes in its own WebSocket message. The connection is moved into the hub
             // and is not used here again.
             hub->subscribe(id, std::move(connection),
                            request.query_flag("batch") ? deploy::LogHub::Framing::batched
                                                        : deploy::LogHub::Framing::one_per_message);
         }});
}

} // namespace qx::api
