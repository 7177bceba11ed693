// The HTTP proxy command: POST /api/commands/http-proxy, used by the HTTP console and the
// model test tools of deploy steps.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_http_proxy_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
