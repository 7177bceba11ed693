// Actions a solution declares for its devices (stop a service when its preview ends, …).
// The command comes only from the solution's own configuration file, under `x-actions`
// (an extension key, so a compose file may carry it too), never from a request:
//
//   x-actions:
//     stop_service:
//       command: [docker, compose, -p, demo, stop]   # argument list, no shell
//       timeout: 60                                  # seconds (default 60, at most 600)
//       privileged: false                            # through sudo when true
//       working_dir: ""                              # local: relative to the solution
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::preview {

struct DeviceAction {
    std::vector<std::string> argv;
    std::chrono::seconds timeout{60};
    bool privileged = false;
    std::string working_dir;
};

// The action `action_id` of a parsed configuration file. Throws http::HttpError: 404 when
// the file declares no such action, 422 when the declaration is malformed.
DeviceAction declared_action(const nlohmann::json& config, const std::string& action_id);

} // namespace qx::preview
