// The pre-deploy check of the deploy page: POST /api/deployments/check.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_doctor_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
