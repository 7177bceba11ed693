// The serial wizard's terminal relay: WebSocket /api/serial-wizard/ws.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_serial_wizard_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
