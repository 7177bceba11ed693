// Deployment endpoints: start a step, the history, deleting a record, and the live log
// stream /ws/logs/{deployment_id}.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

// The body of a deployment start, also what the pre-deploy check takes: `steps` says what
// selected_devices names, `required` which fields must be there.
nlohmann::json deployment_start_schema(const std::string& steps,
                                       const std::vector<std::string>& required);

void register_deployment_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
