/*
 * Registers every route group of the service on one router, in a fixed order, passing each group
 * the shared application context. The one exception is the session map used by the assistant
 * bridge: it is created here and given to the two route groups that need it.
 */
#include "api/all_routes.h"

#include "api/ai_bridge.h"
#include "api/ai_settings.h"
#include "api/content_updates.h"
#include "api/deployments.h"
#include "api/device_management.h"
#include "api/devices.h"
#include "api/docker_devices.h"
#include "api/doctor.h"
#include "api/http_proxy.h"
#include "api/keys.h"
#include "api/mcp.h"
#include "api/plugins.h"
#include "api/preview.h"
#include "api/restore.h"
#include "api/serial_camera.h"
#include "api/serial_wizard.h"
#include "api/solution_admin.h"
#include "api/system.h"
#include "api/voice_demo.h"

#include "api/solutions.h"

namespace qx::api {

void register_all_routes(server::Router& router, app::Context& ctx) {
    register_system_routes(router, ctx);
    register_key_routes(router, ctx);
    register_ai_settings_routes(router, ctx);
    register_solution_routes(router, ctx);
    register_deployment_routes(router, ctx);
    register_doctor_routes(router, ctx);
    register_device_routes(router, ctx);
    register_docker_device_routes(router, ctx);
    register_device_management_routes(router, ctx);
    register_solution_admin_routes(router, ctx);
    register_content_update_routes(router, ctx);
    register_http_proxy_routes(router, ctx);
    register_voice_demo_routes(router, ctx);
    register_preview_routes(router, ctx);
    register_serial_wizard_routes(router, ctx);
    register_serial_camera_routes(router, ctx);
    register_plugin_routes(router, ctx);
    // A single session map, not kept in the context, is shared by the page-facing bridge routes
    // and the MCP routes. Both groups therefore see the same sessions and queues.
    auto ai_sessions = std::make_shared<ai_bridge::SessionQueues>();
    register_ai_bridge_routes(router, ai_sessions);
    register_mcp_routes(router, ctx, ai_sessions);
    // Registered last, after every other group has been added to the router.
    register_restore_routes(router, ctx);
}

} // namespace qx::api
