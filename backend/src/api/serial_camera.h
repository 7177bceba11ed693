// Serial camera sessions and their face database: REST under /api/serial-camera and the
// frame stream WebSocket /api/serial-camera/ws/{session_id}.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_serial_camera_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
