#include "commands.h"

namespace orvanta {

using shell::CommandResult;
using shell::Json;
using shell::RunsOn;

void register_host_commands(shell::CommandRegistry& commands, BackendState& state) {
    commands.add("get_backend_port", RunsOn::main_thread, {},
                 [&state](const Json&) -> CommandResult { return Json(state.port.load()); });
    commands.add("get_api_status", RunsOn::main_thread, {},
                 [&state](const Json&) -> CommandResult { return Json(state.api_enabled.load()); });
}

} // namespace orvanta
