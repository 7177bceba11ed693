// Device management endpoints used after a deployment: listing a device's desktop users
// and setting up the boot-time browser (auto-start) for a deployment's device.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_device_management_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
