// The development launch: a named executable next to the host's own, with its output and
// termination streamed as events from background threads.
#pragma once

#include "app_handle.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::shell {

// Starts `executable`; `on_event` receives every output line (invalid UTF-8 replaced) and,
// last, the termination. Nothing is returned when it cannot be started; `error` says why.
std::unique_ptr<SidecarChild> spawn_sidecar_process(const std::filesystem::path& executable,
                                                    const std::vector<std::string>& args,
                                                    const EnvList& env,
                                                    std::function<void(SidecarEvent)> on_event,
                                                    std::string& error);

} // namespace orvanta::shell
