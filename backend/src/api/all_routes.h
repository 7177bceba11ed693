// Registers every endpoint group of the service on the router.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_all_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
