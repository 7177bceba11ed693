// Device endpoints of the deploy page: detection, serial ports, audio inputs, the SSH
// connection test and the local-network (mDNS) scan. The device catalogue is elsewhere
// (devices_catalog.h).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "server/router.h"
#include "solutions/store.h"

namespace qx::api {

// For each step of the solution (of a preset, when given): whether its device is found on
// this machine (serial ports, Docker) or must be named by hand.
nlohmann::json detect_solution_devices(app::Context& ctx, const solutions::Solution& solution,
                                       const std::string& preset_id);

void register_device_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
