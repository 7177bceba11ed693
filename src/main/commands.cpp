/*
 * Registers the host commands on a command registry, each with the thread it runs on and its typed
 * arguments. The context is moved into one shared allocation, which the worker and relaunch
 * handlers capture by shared pointer. The state-only handlers instead capture a reference to the
 * BackendState that the context refers to. Backend control goes through the supervisor's restart
 * and stop functions, and file work goes through the file command functions; each one's Result or
 * Json becomes the command's answer.
 */
#include "commands.h"

#include "supervisor/shutdown.h"

#include <spdlog/spdlog.h>

#include <memory>

namespace orvanta {

using shell::ArgType;
using shell::CommandResult;
using shell::Json;
using shell::RunsOn;

void register_host_commands(shell::CommandRegistry& commands, HostCommandContext context) {
    // Handlers outlive this call; they share one copy of the context.
    auto shared = std::make_shared<HostCommandContext>(std::move(context));
    // The context holds a reference, so this names the caller's BackendState rather than anything
    // inside the shared copy. That object must outlive the registered handlers.
    BackendState& state = shared->state;

    commands.add("get_backend_port", RunsOn::main_thread, {},
                 [&state](const Json&) -> CommandResult { return Json(state.port.load()); });
    commands.add("get_api_status", RunsOn::main_thread, {},
                 [&state](const Json&) -> CommandResult { return Json(state.api_enabled.load()); });
    commands.add("enable_api", RunsOn::main_thread, {{"enabled", ArgType::boolean}},
                 [&state](const Json& args) -> CommandResult {
                     const bool enabled = args["enabled"].get<bool>();
                     state.api_enabled = enabled;
                     spdlog::info("API access set to: {}", enabled);
                     return Json();
                 });
    commands.add("restart_sidecar", RunsOn::worker, {}, [shared](const Json&) -> CommandResult {
        Result<std::string> restarted = restart_sidecar(shared->app);
        // A failed restart rejects with its error text. A successful one resolves with the string
        // the restart returned.
        if (!restarted) return Error{restarted.error()};
        return Json(restarted.value());
    });
    commands.add("stop_sidecar_for_update", RunsOn::main_thread, {},
                 [](const Json&) -> CommandResult {
                     spdlog::info("Stopping sidecar for update...");
                     stop_backend();
                     return Json("Sidecar stopped");
                 });
    commands.add("restart_app", RunsOn::main_thread, {}, [shared](const Json&) -> CommandResult {
        spdlog::info("restart_app: cleaning up and restarting...");
        shared->state.shutting_down = true; // no restart may start a backend behind this stop
        stop_backend();
        shared->relaunch(); // does not return: the page's promise never settles
        return Json();
    });
    commands.add("save_file_dialog", RunsOn::worker,
                 {{"filename", ArgType::string}, {"data", ArgType::string}},
                 [shared](const Json& args) -> CommandResult {
                     // get_ref passes the Base64 text without copying it, which matters because it
                     // may run to about seventy million characters.
                     return save_file(args["filename"].get<std::string>(),
                                      args["data"].get_ref<const std::string&>(),
                                      shared->save_dialog);
                 });
    // The source path comes from the page, so save_exported_zip checks it against exports_root
    // before touching it.
    commands.add("save_exported_zip", RunsOn::worker, {{"src", ArgType::string}},
                 [shared](const Json& args) -> CommandResult {
                     return save_exported_zip(args["src"].get<std::string>(), shared->exports_root,
                                              shared->save_dialog);
                 });
    commands.add("read_file_as_bytes", RunsOn::worker, {{"path", ArgType::string}},
                 [](const Json& args) -> CommandResult {
                     // Needs no context: the page's path goes straight to read_file_bytes, whose
                     // own checks are the only limits.
                     return read_file_bytes(args["path"].get<std::string>());
                 });
}

} // namespace orvanta
