// Device endpoints of the deploy page: detection, serial ports, audio inputs, the SSH
// connection test and the local-network (mDNS) scan. The device catalogue is elsewhere
// (devices_catalog.h).
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_device_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
