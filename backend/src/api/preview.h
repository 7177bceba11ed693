// Live preview: RTSP cameras converted to MJPEG (/api/preview/mjpeg/start, the streams'
// bodies, stop and status).
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_preview_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
