#include "api/system.h"

#include "store/settings.h"

namespace qx::api {

using http::Execution;
using http::Request;
using http::Response;

void register_system_routes(server::Router& router, app::Context& ctx) {
    router.add({"GET", "/api/health", "system", "Service health, version and focus solution",
                [&ctx](const Request&) {
                    return Response::json({{"status", "ok"},
                                           {"version", app::service_version},
                                           {"focus_solution_id", ctx.config.focus_solution_id}});
                },
                Execution::main_loop});

    router.add({"GET", "/api/meta", "system", "Application metadata (editor mode)",
                [&ctx](const Request&) {
                    return Response::json({{"editor_enabled", ctx.editor_enabled.load()},
                                           {"version", app::service_version}});
                },
                Execution::main_loop});

    router.add({"POST", "/api/meta/editor", "system", "Switch the content editor mode on or off",
                [&ctx](const Request& request) {
                    auto body = request.json();
                    if (!body.is_object() || !body.contains("enabled") ||
                        !body["enabled"].is_boolean())
                        throw http::HttpError(422, "Body must be {\"enabled\": true|false}");
                    bool enabled = body["enabled"].get<bool>();
                    store::Settings(*ctx.database).set(app::editor_setting, enabled);
                    ctx.editor_enabled = enabled;
                    return Response::json({{"editor_enabled", enabled}});
                }});
}

} // namespace qx::api
