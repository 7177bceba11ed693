// Deployment endpoints: start a step, the history, deleting a record, and the live log
// stream /ws/logs/{deployment_id}.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_deployment_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
