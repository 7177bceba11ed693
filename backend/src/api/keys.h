// LAN API access and its keys: /api/keys.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_key_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
