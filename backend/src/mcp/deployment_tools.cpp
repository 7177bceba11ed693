// Tools that start deployments and follow them: the deploy engine and history the REST
// routes use.
#include <algorithm>

#include "deploy/engine.h"
#include "deploy/message_store.h"
#include "mcp/tool.h"
#include "server/schema.h"

namespace qx::mcp {
namespace {

using nlohmann::json;

// A page holds kDefaultLogLimit messages when the call names no limit. The input schema caps a
// named limit at kMaxLogLimit, so one page never holds more than 1000 messages.
constexpr int kDefaultLogLimit = 200;
constexpr int kMaxLogLimit = 1000;

// Shapes a deployment row into the JSON the tools answer. An unset finish time or current step
// becomes null, but preset_id and error are left out entirely when empty or unset, so a client
// must test whether they are present.
json record_json(const deploy::DeploymentRow& row) {
    json record = {{"id", row.id},
                   {"solution_id", row.solution_id},
                   {"step", row.device_id},
                   {"status", row.status},
                   {"started_at", row.started_at},
                   {"finished_at", row.finished_at ? json(*row.finished_at) : json()},
                   {"current_step", row.current_step ? json(*row.current_step) : json()},
                   {"progress", row.progress}};
    if (!row.preset_id.empty()) record["preset_id"] = row.preset_id;
    if (row.error) record["error"] = *row.error;
    return record;
}

// Looks up the deployment named by the deployment_id argument and returns a copy of its row. An
// unknown id throws ToolError, which run_tool answers as an error result that the assistant sees,
// not as an internal failure.
deploy::DeploymentRow require(deploy::DeploymentEngine& engine, const json& arguments) {
    const auto id = text_argument(arguments, "deployment_id");
    auto row = engine.records().find(id);
    if (!row) throw ToolError("No deployment with id \"" + id + "\"");
    return *row;
}

// Describes one step's connection entry. No field is listed as required, so a step can name only
// the fields it needs.
json connection_schema() {
    return schema::object(
        {{"target", schema::text("The target the step offers (local, remote, …)")},
         {"host", schema::text()},
         {"port", schema::integer()},
         {"username", schema::text()},
         {"password", schema::text("Used for this deployment only; never stored or logged")}});
}

// Only solution_id is required, and the tool is not read-only. Its consent function always returns
// an action, so every call waits for the user's answer before the engine starts anything.
Tool start_deployment(std::shared_ptr<deploy::DeploymentEngine> engine) {
    auto input = schema::closed(schema::object(
        {{"solution_id", schema::text("The solution's id")},
         {"preset_id", schema::text("A preset of the solution (get_deploy_guide lists them)")},
         {"selected_devices", schema::array(schema::text(), "Step ids to deploy (one step)")},
         {"device_connections",
          schema::map_of(connection_schema(),
                         "Per step id: target, SSH connection and the step's inputs")},
         {"options", schema::any_object("auto_install_docker, auto_replace_containers")}},
        {"solution_id"}));
    // Builds the target line the user sees in the app. For example, solution_id smart_dashboard,
    // preset_id local and selected_devices ["gateway"] give "smart_dashboard (local), gateway".
    // Each listed step is appended in order after a comma.
    auto consent = [](const json& arguments) {
        auto target = text_argument(arguments, "solution_id");
        if (auto preset = text_argument(arguments, "preset_id"); !preset.empty())
            target += " (" + preset + ")";
        if (arguments.contains("selected_devices"))
            for (const auto& step : arguments["selected_devices"])
                target += ", " + step.get<std::string>();
        return ConsentText{"Start a deployment", target};
    };
    return {"start_deployment",
            "Start a deployment",
            "Deploys one step of a solution, after the user allows it in the app. Answers the "
            "deployment id; follow it with get_deployment.",
            input,
            false,
            consent,
            [engine](const json& arguments) {
                // The engine receives the whole argument object, connections and options included.
                // The answer reports running at once, and the client follows the progress with
                // get_deployment.
                auto id = engine->start(arguments);
                return json{{"deployment_id", id}, {"status", deploy::status_running}}.dump();
            }};
}

// The log comes in pages: `cursor` is the number of messages already read.
Tool get_deployment(std::shared_ptr<deploy::DeploymentEngine> engine,
                    std::shared_ptr<store::Database> database) {
    // cursor counts the messages already read, so it starts at 0. Each answer's next_cursor is the
    // value to pass on the following call.
    auto cursor = schema::integer("Messages already read (next_cursor of the last answer)");
    cursor["minimum"] = 0;
    auto limit = schema::integer("Most messages to answer (200)");
    limit["minimum"] = 1;
    limit["maximum"] = kMaxLogLimit;
    auto input = schema::closed(
        schema::object({{"deployment_id", schema::text()}, {"cursor", cursor}, {"limit", limit}},
                       {"deployment_id"}));
    return {"get_deployment",
            "Deployment status and log",
            "A deployment's state and the next page of its log. Call again with next_cursor "
            "until finished is true: then the whole log has been read.",
            input,
            true,
            nullptr,
            [engine, database](const json& arguments) {
                // The row is read fresh on every call, so status and progress reflect the moment
                // of this page and not the moment of the first call.
                const auto row = require(*engine, arguments);
                const auto messages = deploy::read_stored_messages(*database, row.id);
                // Clamps the cursor to the log's length, so a cursor past the end yields an empty
                // page instead of reading out of range. For example, with 120 stored messages,
                // cursor 500 gives from 120 and count 0.
                const auto from =
                    std::min<std::size_t>(arguments.value("cursor", 0), messages.size());
                // The page is the smaller of the limit and what remains. For example, 450 messages
                // with cursor 400 and the default limit of 200 give count 50 and next_cursor 450.
                const auto count = std::min<std::size_t>(arguments.value("limit", kDefaultLogLimit),
                                                         messages.size() - from);
                auto logs = json::array();
                // Each message is parsed with exceptions off, so the log entries go out as JSON
                // values and not as quoted strings.
                for (std::size_t i = from; i < from + count; ++i)
                    logs.push_back(json::parse(messages[i], nullptr, false));
                // The end message is the last the engine stores; only then is the log whole.
                const bool ended = row.status != deploy::status_running && !messages.empty() &&
                                   json::parse(messages.back(), nullptr, false).value("type", "") ==
                                       "deployment_completed";
                // finished is true only when the deployment has ended and this page reached the
                // last message. For example, with 450 messages and a finished status, cursor 200
                // with limit 200 answers next_cursor 400 and finished false, and the next call
                // with cursor 400 answers finished true.
                return json{{"deployment", record_json(row)},
                            {"logs", logs},
                            {"next_cursor", from + count},
                            {"finished", ended && from + count == messages.size()}}
                    .dump();
            }};
}

// Answers up to limit records (50 by default) in the order the record store lists them, filtered
// by solution when solution_id is given.
Tool list_deployments(std::shared_ptr<deploy::DeploymentEngine> engine) {
    auto limit = schema::integer("Most records to answer, newest first (50)");
    limit["minimum"] = 1;
    limit["maximum"] = 1000;
    auto input = schema::closed(schema::object(
        {{"solution_id", schema::text("Only deployments of this solution")}, {"limit", limit}}));
    return {"list_deployments",
            "Deployment history",
            "Past and running deployments, newest first.",
            input,
            true,
            nullptr,
            [engine](const json& arguments) {
                const auto solution = text_argument(arguments, "solution_id");
                const auto limit = arguments.value("limit", 50);
                auto list = json::array();
                // The solution filter is applied before the limit check, so limit counts matching
                // records only. The loop stops at the first match that would go past the limit.
                for (const auto& row : engine->records().list()) {
                    if (!solution.empty() && row.solution_id != solution) continue;
                    if (static_cast<int>(list.size()) >= limit) break;
                    list.push_back(record_json(row));
                }
                return json{{"deployments", list}}.dump();
            }};
}

// The consent text shows the deployment id as its target, so the user confirms before the record
// and its log are removed.
Tool delete_deployment(std::shared_ptr<deploy::DeploymentEngine> engine) {
    auto input =
        schema::closed(schema::object({{"deployment_id", schema::text()}}, {"deployment_id"}));
    return {"delete_deployment",
            "Delete a deployment record",
            "Deletes a finished deployment's record and its log, after the user allows it.",
            input,
            false,
            [](const json& arguments) {
                return ConsentText{"Delete a deployment record",
                                   text_argument(arguments, "deployment_id")};
            },
            [engine](const json& arguments) {
                // This runs only after the user allowed the call, so the status checked is the one
                // at that moment and not the one when the call arrived. A running deployment is
                // refused with ToolError, and nothing is removed.
                const auto row = require(*engine, arguments);
                if (row.status == deploy::status_running)
                    throw ToolError("Deployment \"" + row.id + "\" is still running");
                engine->records().remove(row.id);
                return json{{"deleted", row.id}}.dump();
            }};
}

} // namespace

// Gathers the four deployment tools, which all share one engine. get_deployment also reads stored
// log messages from the database.
std::vector<Tool> deployment_tools(Services services) {
    auto engine = services.ctx.deployments;
    return {start_deployment(engine), get_deployment(engine, services.ctx.database),
            list_deployments(engine), delete_deployment(engine)};
}

} // namespace qx::mcp
