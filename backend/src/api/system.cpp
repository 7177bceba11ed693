/*
 * Registers the three routes tagged "system": the health probe, the application metadata and the
 * editor switch. Each router.add call pairs a handler with a schema description of its request and
 * answer. The health and metadata answers only read the configuration and the atomic editor flag.
 * The switch writes the database setting and then the flag, so the stored choice is what
 * Context::open reads back at the next start.
 */
#include "api/system.h"

#include "app/health.h"
#include "server/schema.h"
#include "store/settings.h"

namespace qx::api {

using http::Execution;
using http::Request;
using http::Response;

void register_system_routes(server::Router& router, app::Context& ctx) {
    // Built from ctx.config alone, so it can answer before the database has been opened.
    router.add({"GET", "/api/health", "system", "Service health, version and focus solution",
                [&ctx](const Request&) { return Response::json(app::health_body(ctx.config)); },
                Execution::main_loop},
               {.description = "Answers 200 once the service is ready; the desktop host polls it "
                               "while starting the service.",
                .response = schema::object(
                    {{"status", schema::one_of_texts({"ok"})},
                     {"version", schema::text("Service version")},
                     {"focus_solution_id", schema::text("Solution to open first, or empty")}},
                    {"status", "version", "focus_solution_id"})});

    router.add({"GET", "/api/meta", "system", "Application metadata (editor mode)",
                [&ctx](const Request&) {
                    return Response::json({{"editor_enabled", ctx.editor_enabled.load()},
                                           {"version", app::service_version}});
                },
                Execution::main_loop},
               {.description = "Whether the content editor mode is on, and the service version.",
                .response = schema::object(
                    {{"editor_enabled", schema::flag()}, {"version", schema::text()}},
                    {"editor_enabled", "version"})});

    router.add(
        {"POST", "/api/meta/editor", "system", "Switch the content editor mode on or off",
         [&ctx](const Request& request) {
             auto body = request.json();
             // A missing key, or a non-boolean such as {"enabled": "yes"}, gets 422 and changes
             // nothing.
             if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean())
                 throw http::HttpError(422, "Body must be {\"enabled\": true|false}");
             bool enabled = body["enabled"].get<bool>();
             // Stored before the flag changes, so a failed write leaves the running mode as it
             // was; ctx.database must already be open here.
             store::Settings(*ctx.database).set(app::editor_setting, enabled);
             ctx.editor_enabled = enabled;
             return Response::json({{"editor_enabled", enabled}});
         }},
        {.description = "Switches the content editor mode and remembers the choice.",
         .request = schema::object({{"enabled", schema::flag()}}, {"enabled"}),
         .response = schema::object({{"editor_enabled", schema::flag()}}, {"editor_enabled"})});
}

} // namespace qx::api
