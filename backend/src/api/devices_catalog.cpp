/*
 * Registers the read-only device catalogue route; the store's catalogue is fetched on each
 * request, not once at registration, and turned into the device list by solutions::device_catalog.
 */
#include "api/devices_catalog.h"

#include "server/schema.h"
#include "solutions/device_index.h"
#include "solutions/store.h"

namespace qx::api {

void register_devices_catalog_routes(server::Router& router, app::Context& ctx) {
    // Takes ctx.solutions directly; the handler keeps its own copy of this shared pointer.
    auto store = ctx.solutions;
    router.add({"GET", "/api/devices/catalog", "devices", "Devices described by the solutions",
                [store](const http::Request&) {
                    return http::Response::json(solutions::device_catalog(*store->catalogue()));
                }},
               {.description = "Every device the solutions name, with the solutions using it.",
                .response = schema::array(schema::any_object())});
}

} // namespace qx::api
