// Solution content updates: /api/content-updates.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_content_update_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
