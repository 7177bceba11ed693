// Docker device management of the devices page: the apps our deployments left on this
// machine's Docker engine (`/api/docker-devices/local/...`) or on a remote one reached over
// SSH (`/api/docker-devices/...`, the connection in the JSON body).
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_docker_device_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
