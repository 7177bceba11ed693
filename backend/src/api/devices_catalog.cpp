#include "api/devices_catalog.h"

#include "solutions/device_index.h"
#include "solutions/store.h"

namespace qx::api {

void register_devices_catalog_routes(server::Router& router, app::Context& ctx) {
    auto store = ctx.solutions;
    router.add({"GET", "/api/devices/catalog", "devices", "Devices described by the solutions",
                [store](const http::Request&) {
                    return http::Response::json(solutions::device_catalog(*store->catalogue()));
                }});
}

} // namespace qx::api
