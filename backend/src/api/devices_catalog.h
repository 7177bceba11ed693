// GET /api/devices/catalog: every device the solutions describe.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_devices_catalog_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
