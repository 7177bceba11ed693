/*
 * Registers the factory-restore routes: restore profiles named in a language, the serial ports,
 * starting a restore and polling its status. One ProfileCatalogue and one OperationRegistry are
 * made per registration and captured by the handlers through shared pointers. The registry handed
 * to start_restore is the same one the status route searches. A client starts a restore, keeps the
 * operation_id from the answer, then polls the status route with that id until the status is
 * completed or failed.
 */
#include "api/restore.h"

#include <memory>

#include "restore/operation_registry.h"
#include "restore/profile_catalogue.h"
#include "restore/restore_ports.h"
#include "restore/restore_start.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using nlohmann::json;

// Response schema of the status route. Every log entry must carry a level, a UTC timestamp and a
// message. device_type is described but not among the required keys, so a status may leave it out.
schema::Schema status_schema() {
    auto entry = schema::object({{"level", schema::text("info, warning, error or success")},
                                 {"timestamp", schema::text("UTC, ISO 8601")},
                                 {"message", schema::text()}},
                                {"level", "timestamp", "message"});
    return schema::object({{"id", schema::text()},
                           {"device_type", schema::text()},
                           {"status", schema::text("running, completed or failed")},
                           {"progress", schema::integer("0-100")},
                           {"message", schema::text()},
                           {"current_step", schema::text()},
                           {"error", schema::nullable(schema::text("Why the restore failed"))},
                           {"logs", schema::array(entry)}},
                          {"id", "status", "progress", "message", "current_step", "error", "logs"});
}

} // namespace

void register_restore_routes(server::Router& router, app::Context& ctx) {
    // Built once, when the routes are registered, from the profile layers that profile_layers
    // derives from the configuration and the process environment.
    auto catalogue = std::make_shared<restore::ProfileCatalogue>(
        restore::profile_layers(ctx.config, app::process_environment()));
    auto registry = std::make_shared<restore::OperationRegistry>();
    // Kept as a raw pointer, so the context must outlive the router's handlers; the catalogue and
    // registry are instead kept alive by the shared pointers the lambdas capture.
    const app::Context* context = &ctx;

    router.add(
        {"GET", "/api/restore/devices", "restore",
         "Device types that can be restored to their factory state",
         [catalogue](const http::Request& request) {
             // A missing lang query falls back to "en"; the parsed language picks the name and
             // description of every profile in the answer.
             auto lang = solutions::parse_lang(request.query_value("lang").value_or("en"));
             json list = json::array();
             // One entry per profile. Any connection other than serial is reported as "ssh", so
             // the connection field only ever holds one of those two words.
             for (const auto& profile : catalogue->list())
                 list.push_back(
                     {{"id", profile.id},
                      {"name", profile.name(lang)},
                      {"description", profile.description(lang)},
                      {"connection",
                       profile.connection == restore::Connection::serial ? "serial" : "ssh"}});
             return http::Response::json(list);
         }},
        {.description = "The restore profiles shipped with the application and its "
                        "content updates, named in the asked language.",
         .query = {{"lang", "en or zh"}},
         .response = schema::array(schema::object({{"id", schema::text()},
                                                   {"name", schema::text()},
                                                   {"description", schema::text()},
                                                   {"connection", schema::text("serial or ssh")}},
                                                  {"id", "name", "description"}))});
    router.add({"GET", "/api/restore/ports", "restore", "Serial ports for a restore",
                [](const http::Request&) {
                    json list = json::array();
                    // Ports are listed anew on every request rather than cached at registration,
                    // so a device plugged in later shows up on the next call.
                    for (const auto& port : restore::list_restore_ports())
                        list.push_back({{"device", port.device},
                                        {"description", port.description},
                                        {"is_himax", port.is_himax}});
                    return http::Response::json(list);
                }},
               {.description = "Serial ports of this machine; is_himax marks the port of a "
                               "Himax WE2 chip (told by its USB interface name).",
                .response = schema::array(schema::object({{"device", schema::text()},
                                                          {"description", schema::text()},
                                                          {"is_himax", schema::flag()}},
                                                         {"device", "description", "is_himax"}))});
    router.add(
        {"POST", "/api/restore/start", "restore",
         "Start a factory restore: {device_type, connection}",
         [catalogue, registry, context](const http::Request& request) {
             // The body, the catalogue, the shared registry and the context all go to
             // start_restore. Only the operation's id is sent back; progress is read through the
             // status route.
             auto operation =
                 restore::start_restore(request.json(), *catalogue, *registry, *context);
             return http::Response::json({{"success", true}, {"operation_id", operation->id()}});
         }},
        {.description = "Checks the request, claims the serial ports (or names the SSH host) and "
                        "starts the restore; follow it with the status route. connection: {port} "
                        "for serial devices (optionally ports: {esp32, himax}), {host, username, "
                        "password, port} for SSH devices.",
         .request =
             schema::object({{"device_type", schema::text()}, {"connection", schema::any_object()}},
                            {"device_type", "connection"}),
         .response = schema::object({{"success", schema::flag()}, {"operation_id", schema::text()}},
                                    {"success", "operation_id"}),
         .errors = {{404, "Unknown device type"},
                    {409, "The port or host is in use (by another restore or tool)"},
                    {400, "The port cannot be opened"},
                    {403, "No permission to open the port"}}});
    // This route passes http::Execution::main_loop, while the other restore routes give no
    // execution mode.
    router.add({"GET", "/api/restore/{operation_id}/status", "restore", "Status of a restore",
                [registry](const http::Request& request) {
                    // An id the shared registry does not hold answers 404.
                    auto operation = registry->find(request.param("operation_id"));
                    if (!operation) throw http::HttpError(404, "No such restore operation");
                    return http::Response::json(operation->status());
                },
                http::Execution::main_loop},
               {.description = "Progress, current step, message, error and the whole log of a "
                               "restore (passwords masked).",
                .path = {{"operation_id", "As the start answered"}},
                .response = status_schema(),
                .errors = {{404, "No such restore operation"}}});
}

} // namespace qx::api
