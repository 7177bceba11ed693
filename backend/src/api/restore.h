// Factory restore of embedded devices: the profile catalogue, the serial ports, starting a
// restore and following its status (/api/restore/...).
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_restore_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
