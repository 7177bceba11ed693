// Plugins of the web UI: /api/plugins (list, install, enable, disable, remove, settings and
// the files the web UI loads).
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_plugin_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
