// The host commands the web UI invokes through the bridge.
#pragma once

#include "app_handle.h"
#include "file_commands.h"
#include "shell/command_registry.h"
#include "supervisor/backend_state.h"

#include <filesystem>
#include <functional>

namespace orvanta {

// What the commands work on besides the supervisor state.
struct HostCommandContext {
    BackendState& state;
    AppHandle& app;                     // restart_sidecar starts the backend through it
    std::function<void()> relaunch;     // restart_app: starts a new instance, ends this one
    SaveDialog save_dialog;             // both save commands (worker threads)
    std::filesystem::path exports_root; // where save_exported_zip's files must lie
};

// Registers every host command with the thread it runs on and the arguments it takes.
void register_host_commands(shell::CommandRegistry& commands, HostCommandContext context);

} // namespace orvanta
