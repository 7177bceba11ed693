// Service status and application metadata: /api/health, /api/meta.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_system_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
