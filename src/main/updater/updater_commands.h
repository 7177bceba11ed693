// The updater's entry points for the page: "updater.check" and "updater.downloadAndInstall",
// whose progress reaches the page as "updater-progress" events.
#pragma once

#include "shell/command_registry.h"

#include <functional>
#include <string>

namespace orvanta::updater {

class Updater;

// Delivers one event to the main window's page (any thread).
using EventEmitter = std::function<void(const std::string& event, const std::string& payload)>;

inline constexpr const char* progress_event = "updater-progress";

void register_updater_commands(shell::CommandRegistry& commands, std::shared_ptr<Updater> updater,
                               EventEmitter emit);

} // namespace orvanta::updater
