// Tools that steer the app window the user is looking at: each queues one command of the
// page's command loop for the visible session (or the session named), which the page
// carries out with every step highlighted.
#include "ai_bridge/session_queues.h"
#include "common/ascii.h"
#include "mcp/tool.h"
#include "server/schema.h"

namespace qx::mcp {
namespace {

using nlohmann::json;

json session_schema() {
    return schema::text("The app session to steer (ui_status names it); the window the user "
                        "is looking at when absent");
}

// Adds the optional session argument to a command's own arguments.
json input_of(json properties, std::vector<std::string> required = {}) {
    // Every command tool accepts session_id, added here. additionalProperties false makes the
    // schema reject any argument not listed, and "required" is left out entirely when the command
    // needs none.
    properties["session_id"] = session_schema();
    json input = {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    if (!required.empty()) input["required"] = required;
    return input;
}

// Picks where a command goes. A named session must still exist, otherwise the call fails instead
// of falling back to the visible window, so a command meant for one window never lands in another.
// With no name, the visible session is used, and having none is an error the assistant can pass
// on.
std::string target_session(ai_bridge::SessionQueues& sessions, const json& arguments) {
    const auto named = text_argument(arguments, "session_id");
    if (!named.empty()) {
        if (!sessions.find(named))
            throw ToolError("No app session \"" + named + "\" (it may have been closed)");
        return named;
    }
    auto visible = sessions.visible_session();
    if (!visible)
        throw ToolError("No app window is open and visible; ask the user to open the app");
    return visible->id;
}

// A tool that queues `command` with the call's arguments (without the session).
Tool command_tool(std::shared_ptr<ai_bridge::SessionQueues> sessions, std::string name,
                  std::string command, std::string title, std::string description, json input) {
    // read_only is false and consent is nullptr. ui_tools sets consent afterwards on the two tools
    // that need it.
    return {std::move(name),
            std::move(title),
            std::move(description),
            std::move(input),
            false,
            nullptr,
            [sessions, command](const json& arguments) {
                auto session = target_session(*sessions, arguments);
                // The page gets only the command's own arguments, so session_id is removed from a
                // copy. For example, {"route":"devices","session_id":"s1"} queues
                // {"command":"navigate","args":{"route":"devices"}} for s1.
                auto args = arguments;
                args.erase("session_id");
                // A false from enqueue is reported as too many waiting commands. The result, such
                // as {"queued":"navigate","session_id":"s1"}, says only that the command was
                // queued, not that the page has run it.
                if (!sessions->enqueue(session, {{"command", command}, {"args", args}}))
                    throw ToolError("The app session has too many commands waiting");
                return json{{"queued", command}, {"session_id", session}}.dump();
            }};
}

// Schema for a delay in seconds, limited to 0 through 10.
json seconds(const std::string& description) {
    auto value = schema::number(description);
    value["minimum"] = 0;
    value["maximum"] = 10;
    return value;
}

// The only read-only tool here. It queues nothing and reports the chosen session's route,
// parameters and number of waiting commands.
Tool ui_status(std::shared_ptr<ai_bridge::SessionQueues> sessions) {
    return {"ui_status",
            "Where the user is",
            "The app window the user is looking at: its session id, route and route "
            "parameters.",
            input_of(json::object()),
            true,
            nullptr,
            [sessions](const json& arguments) {
                auto id = target_session(*sessions, arguments);
                // Looked up again after target_session because the window can close between the
                // two calls. A missing view then becomes a ToolError instead of a dereference of
                // an empty result.
                auto view = sessions->find(id);
                if (!view) throw ToolError("The app session has just closed");
                return json{{"session_id", view->id},
                            {"route", view->route},
                            {"params", view->params},
                            {"commands_waiting", view->queued}}
                    .dump();
            }};
}

// A click is only as safe as its button: one that deploys or deletes is the same act as the
// tool that does so, so it needs the same approval. Others (tabs, Next, Detect) do not.
ConsentText consent_for_risky_click(const json& arguments) {
    static const std::vector<std::string> risky = {"deploy",  "delete",  "remove", "uninstall",
                                                   "install", "restore", "reset",  "save"};
    // The button id, after ascii_lower, is searched for each word as a substring. "btn-deploy"
    // contains "deploy" and needs consent, while "tab-devices" matches none.
    const auto button = text_argument(arguments, "button_id");
    const auto reference = ascii_lower(button);
    for (const auto& word : risky)
        if (reference.find(word) != std::string::npos)
            return {"Press the button \"" + button + "\" in the app", "the page the user is on"};
    // An empty ConsentText has an empty action, which Tool::consent reads as needing no
    // confirmation.
    return {};
}

} // namespace

std::vector<Tool> ui_tools(Services services) {
    // Every tool shares this one SessionQueues pointer. Each run lambda holds its own copy, so the
    // queues live as long as any tool does.
    auto queues = services.sessions;
    auto start = command_tool(
        queues, "ui_start_deploy", "start_deploy_ui", "Deploy in the app",
        "Opens the deploy page of a solution in the user's window, selects the preset, fills "
        "in the SSH connections and presses Deploy, after the user allows it.",
        input_of({{"solution_id", schema::text()},
                  {"preset_id", schema::text()},
                  {"connections", schema::map_of(schema::object({{"host", schema::text()},
                                                                 {"port", schema::text()},
                                                                 {"username", schema::text()},
                                                                 {"password", schema::text()}}),
                                                 "Per step id: the SSH connection to fill in")}},
                 {"solution_id"}));
    // The target shown to the user is the solution id, with the preset added when given: "s1" and
    // "small" give "s1 (small)". The connections, which may hold passwords, stay out of this text.
    start.consent = [](const json& arguments) {
        auto target = text_argument(arguments, "solution_id");
        if (auto preset = text_argument(arguments, "preset_id"); !preset.empty())
            target += " (" + preset + ")";
        return ConsentText{"Start a deployment in the app", target};
    };
    auto click = command_tool(
        queues, "ui_click_button", "click_button", "Press a button",
        "Highlights a button of the current page, then presses it. Buttons that deploy, "
        "delete, remove, install, restore, reset or save need the user's approval first.",
        input_of({{"button_id", schema::text("Element id or CSS selector")},
                  {"highlight_duration", seconds("Highlight before the click (0.5)")}},
                 {"button_id"}));
    // ui_start_deploy asks the user on every call, but a click asks only when its button id
    // contains a risky word.
    click.consent = consent_for_risky_click;
    return {
        ui_status(queues),
        command_tool(queues, "ui_navigate", "navigate", "Show a page",
                     "Shows a page of the app: route solutions, solution, deploy, devices, "
                     "deployments, management or settings, with its parameters (id, preset).",
                     input_of({{"route", schema::text("The route name")},
                               {"params", schema::map_of(schema::text(), "Route parameters")}},
                              {"route"})),
        command_tool(queues, "ui_open_solution", "open_solution", "Open a solution",
                     "Shows a solution's page in the user's window.",
                     input_of({{"solution_id", schema::text()}}, {"solution_id"})),
        command_tool(queues, "ui_fill_form", "fill_form", "Fill in a form",
                     "Types values into a form of the current page, field by field, "
                     "highlighted. A form or field reference starting with # or . is a CSS "
                     "selector; otherwise it is an element id (fields also by name).",
                     input_of({{"form_id", schema::text()},
                               {"values", schema::map_of(schema::text(), "Field to value")},
                               {"animate_delay", seconds("Pause between fields (0.1)")}},
                              {"form_id", "values"})),
        click,
        command_tool(queues, "ui_select_preset", "select_preset", "Choose a preset",
                     "Chooses a preset on the deploy page.",
                     input_of({{"preset_id", schema::text()}}, {"preset_id"})),
        command_tool(queues, "ui_detect_devices", "detect_devices_ui", "Detect devices in the app",
                     "Runs device detection on the deploy page the user is looking at.",
                     input_of({{"solution_id", schema::text()}})),
        start,
    };
}

} // namespace qx::mcp
