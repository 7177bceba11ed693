// The host commands the web UI invokes through the bridge.
#pragma once

#include "shell/command_registry.h"
#include "supervisor/backend_state.h"

namespace orvanta {

// Registers every host command with the thread it runs on and the arguments it takes.
void register_host_commands(shell::CommandRegistry& commands, BackendState& state);

} // namespace orvanta
