/*
 * Exposes one shared Updater to the page as two commands that run on a worker thread, logging each
 * failure before returning it.
 */
#include "updater/updater_commands.h"

#include "updater/updater.h"

#include <spdlog/spdlog.h>

namespace orvanta::updater {

void register_updater_commands(shell::CommandRegistry& commands, std::shared_ptr<Updater> updater,
                               EventEmitter emit) {
    using shell::CommandResult;
    using shell::RunsOn;
    commands.add("updater.check", RunsOn::worker, {}, [updater](const Json&) -> CommandResult {
        // Failures are logged and still returned, so the page gets the error text; a null result
        // means there is no update.
        Result<Json> found = updater->check();
        if (!found) spdlog::warn("Updater: {}", found.error());
        return found;
    });
    // No arguments: the package and its signature come only from the last check.
    commands.add("updater.downloadAndInstall", RunsOn::worker, {},
                 [updater, emit = std::move(emit)](const Json&) -> CommandResult {
                     // Each progress event is serialized and emitted as progress_event. `emit` can
                     // be captured by reference because download_and_install returns only after
                     // its last event.
                     Status installed = updater->download_and_install(
                         [&emit](const Json& event) { emit(progress_event, event.dump()); });
                     if (!installed) {
                         spdlog::warn("Updater: {}", installed.error());
                         return Error{installed.error()};
                     }
                     // Success is reported as null, with no further result.
                     return Json();
                 });
}

} // namespace orvanta::updater
