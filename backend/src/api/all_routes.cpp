#include "api/all_routes.h"

#include "api/ai_settings.h"
#include "api/keys.h"
#include "api/system.h"

// The solution area's routes; the header appears once that area is in the tree.
#if __has_include("api/solutions.h")
#include "api/solutions.h"
#endif

namespace qx::api {

void register_all_routes(server::Router& router, app::Context& ctx) {
    register_system_routes(router, ctx);
    register_key_routes(router, ctx);
    register_ai_settings_routes(router, ctx);
    register_solution_routes(router, ctx);
}

} // namespace qx::api
