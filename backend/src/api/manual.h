// GET /api/solutions/{id}/manual: the printable deployment manual of a preset.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_manual_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
