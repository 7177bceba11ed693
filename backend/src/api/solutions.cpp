/*
 * Registers the read-only solution endpoints: the catalogue list and its device filter, a
 * solution's detail and deployment definition, the guide sections of presets and device groups,
 * and its raw content and asset files. All of them share one SolutionStore, which
 * ensure_solution_store creates once per Context. Each handler lambda captures it as a shared_ptr,
 * so the store lives as long as the routes. Every handler that names a solution calls
 * require_solution first, so an unknown id gives 404 before any other work.
 * register_solution_routes also registers the manual and device-catalogue routes on the same
 * router.
 */
#include "api/solutions.h"

#include <fstream>
#include <sstream>

#include "api/devices_catalog.h"
#include "api/manual.h"
#include "api/solution_lookup.h"
#include "api/solution_schemas.h"
#include "authoring/content_files.h"
#include "server/mime_types.h"
#include "server/schema.h"
#include "solutions/catalogue_layers.h"
#include "solutions/catalogue_usage.h"
#include "solutions/device_index.h"
#include "solutions/documents.h"
#include "solutions/paths.h"
#include "solutions/store.h"

namespace qx::api {
namespace {

using nlohmann::json;
using solutions::SolutionStore;
// Limit for the text view: 8 * 1024 * 1024 = 8,388,608 bytes. A file of exactly that size is still
// served, and one byte more gets 413.
constexpr std::uintmax_t kMaxContentFile = 8 * 1024 * 1024;

// The store reads the catalogue layers named in the configuration and takes deployment counts and
// disabled flags from the database through its usage source.
std::shared_ptr<SolutionStore> make_store(app::Context& ctx) {
    auto store = std::make_shared<SolutionStore>(solutions::catalogue_layers(ctx.config));
    store->set_usage_source(solutions::database_usage_source(ctx.database));
    // Parse the catalogue while the service comes up, so the first list is served at once.
    store->preload();
    return store;
}

// name is the path the client wrote; it is used only in the error messages, so those show the
// client's path, not the resolved one.
std::string read_text_file(const std::filesystem::path& path, const std::string& name) {
    // The size is checked before the file is opened, so an oversized file is refused without being
    // read into memory.
    if (std::filesystem::file_size(path) > kMaxContentFile)
        throw http::HttpError(413, "File \"" + name + "\" is too large to show as text");
    // Binary mode keeps the bytes as stored, with no newline translation.
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw http::HttpError(404, "File \"" + name + "\" not found");
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

void add_list_routes(server::Router& router, const std::shared_ptr<SolutionStore>& store) {
    // The cached body is served from the main loop: no disk or database work after warm-up,
    // apart from one usage query a second.
    router.add(
        {"GET", "/api/solutions", "solutions", "List solutions",
         [store](const http::Request& request) {
             // Without include_disabled, the solutions switched off are left out of the list.
             return http::Response::shared(
                 store->list_json(request_lang(request), request.query_flag("include_disabled")),
                 "application/json");
         },
         http::Execution::main_loop},
        http::RouteDoc{
            .description = "The catalogue: a summary of every solution in the asked language.",
            .query = {{"lang", "Language of texts: en (default) or zh"},
                      {"include_disabled", "Also the solutions switched off (false)", "boolean"}},
            .response = schema::array(
                schema::any_object("id, name, summary, category, cover and the like"))});
    router.add(
        {"GET", "/api/solutions/device-groups", "solutions",
         "Devices used by the solutions, grouped for the list filter",
         [store](const http::Request& request) {
             // Passing the usage snapshot's disabled set lets the grouping cover only the enabled
             // solutions, as the route description states.
             return http::Response::json(solutions::device_filter_groups(
                 *store->catalogue(), store->usage()->disabled, request_lang(request)));
         }},
        http::RouteDoc{
            .description =
                "The devices the enabled solutions use, grouped for the catalogue filter.",
            .query = {{"lang", "Language of texts: en (default) or zh"}},
            .response = schema::object(
                {{"groups", schema::array(schema::any_object("A device group"))}}, {"groups"})});
}

void add_document_routes(server::Router& router, const std::shared_ptr<SolutionStore>& store) {
    router.add({"GET", "/api/solutions/{id}", "solutions", "Solution detail",
                [store](const http::Request& request) {
                    const auto solution = require_solution(*store, request);
                    // Usage is read once, so the count and the enabled flag come from the same
                    // snapshot.
                    const auto usage = store->usage();
                    auto detail = solution->detail_for(request_lang(request));
                    const auto count = usage->deployed_counts.find(solution->id);
                    // A solution that was never deployed has no entry in deployed_counts and gets
                    // 0.
                    const auto deployed = count == usage->deployed_counts.end() ? 0 : count->second;
                    // auto makes detail a copy, so these additions change only this response and
                    // not the store's document. The count goes both at the top level and inside
                    // stats, as the detail schema requires.
                    detail["deployed_count"] = deployed;
                    detail["stats"]["deployed_count"] = deployed;
                    // enabled is true unless the id is in the disabled set; a disabled solution
                    // can still be fetched here by its id.
                    detail["enabled"] = !usage->disabled.contains(solution->id);
                    return http::Response::json(detail);
                }},
               http::RouteDoc{.description = "One solution in full: texts, media, devices, links, "
                                             "how often it was deployed and whether it is on.",
                              .path = {{"id", "The solution id"}},
                              .query = {{"lang", "Language of texts: en (default) or zh"}},
                              .response = solution_detail_schema()});
    router.add(
        {"GET", "/api/solutions/{id}/deployment", "solutions",
         "Deployment definition: steps, presets and guide texts",
         [store](const http::Request& request) {
             const auto solution = require_solution(*store, request);
             // The definition arrives as serialised text and is sent as is with a JSON media type,
             // without being parsed and dumped again.
             return http::Response::text(solution->deployment_text_for(request_lang(request)),
                                         "application/json");
         }},
        http::RouteDoc{.description = "What deploying the solution takes: its steps with their "
                                      "inputs and targets, its presets and the guide texts.",
                       .path = {{"id", "The solution id"}},
                       .query = {{"lang", "Language of texts: en (default) or zh"}},
                       .response = deployment_definition_schema()});
    router.add({"GET", "/api/solutions/{id}/preset/{preset_id}/section", "solutions",
                "Guide section of a preset",
                [store](const http::Request& request) {
                    const auto solution = require_solution(*store, request);
                    const auto& preset_id = request.param("preset_id");
                    auto section =
                        solutions::preset_section(*solution, preset_id, request_lang(request));
                    // A null section means the solution has no such preset, so the answer is 404
                    // naming the preset.
                    if (section.is_null())
                        throw http::HttpError(404, "Preset \"" + preset_id + "\" not found");
                    return http::Response::json({{"section", section}});
                }},
               http::RouteDoc{
                   .description = "The guide section of one preset, rendered as HTML.",
                   .path = {{"id", "The solution id"}, {"preset_id", "A preset of the solution"}},
                   .query = {{"lang", "Language of texts: en (default) or zh"}},
                   .response = schema::object({{"section", guide_section_schema()}}, {"section"})});
    router.add(
        {"GET", "/api/solutions/{id}/device-group/{group_id}/section", "solutions",
         "Guide section of a device group for the chosen device",
         [store](const http::Request& request) {
             const auto solution = require_solution(*store, request);
             const auto& group_id = request.param("group_id");
             // Absent selected_device and preset_id both become empty strings, which
             // device_group_section receives unchanged.
             const auto device = request.query_value("selected_device").value_or("");
             auto section = solutions::device_group_section(
                 *solution, group_id, device, request.query_value("preset_id").value_or(""),
                 request_lang(request));
             // Null covers both an unknown group and a device the group lacks, so the message
             // names both. Without selected_device it reads has no device "".
             if (section.is_null())
                 throw http::HttpError(404, "Device group \"" + group_id + "\" has no device \"" +
                                                device + "\"");
             return http::Response::json({{"section", section}});
         }},
        http::RouteDoc{
            .description = "The guide section of a device group for the device chosen in it.",
            .path = {{"id", "The solution id"}, {"group_id", "A device group of the solution"}},
            .query = {{"lang", "Language of texts: en (default) or zh"},
                      {"selected_device", "The device chosen in the group"},
                      {"preset_id", "The preset in use"}},
            .response = schema::object({{"section", guide_section_schema()}}, {"section"})});
}

void add_file_routes(server::Router& router, const std::shared_ptr<SolutionStore>& store) {
    router.add({"GET", "/api/solutions/{id}/content/{file...}", "solutions",
                "Text of a content file (guide.md, guide_zh.md, description.md, "
                "description_zh.md) or of another file of the solution",
                [store](const http::Request& request) {
                    const auto solution = require_solution(*store, request);
                    const auto& file = request.param("file");
                    // The requested name goes through authoring::content_storage_path before it is
                    // resolved against the solution's directory. This lets content file names and
                    // other paths share one route.
                    const auto path = solutions::resolve_solution_file(
                        solution->dir, authoring::content_storage_path(file));
                    // Always sent as UTF-8 plain text, whatever the file's kind; the assets route
                    // serves files with their own media type.
                    return http::Response::text(read_text_file(path, file),
                                                "text/plain; charset=utf-8");
                }},
               http::RouteDoc{.description = "The text of one file of the solution, as stored.",
                              .path = {{"id", "The solution id"},
                                       {"file", "guide.md, guide_zh.md, description.md, "
                                                "description_zh.md or another file's path"}},
                              .response = schema::text(),
                              .media_type = "text/plain"});
    router.add({"GET", "/api/solutions/{id}/assets/{path...}", "solutions",
                "A file of the solution (images, videos with range requests, documents)",
                [store](const http::Request& request) {
                    const auto solution = require_solution(*store, request);
                    const auto path =
                        solutions::resolve_solution_file(solution->dir, request.param("path"));
                    // The media type is chosen from the path. send_file handles Range requests,
                    // and the route documents 416 for a range outside the file.
                    auto response = http::Response::send_file(path, server::content_type_for(path));
                    // Solution files may come from imported packages: opened directly they
                    // must not run script in the service's origin.
                    response.headers["X-Content-Type-Options"] = "nosniff";
                    response.headers["Content-Security-Policy"] = "sandbox";
                    return response;
                }},
               http::RouteDoc{.description = "A file of the solution as it is stored (images, "
                                             "videos, documents); Range requests are honoured.",
                              .path = {{"id", "The solution id"},
                                       {"path", "The file's path inside the solution"}},
                              .media_type = "application/octet-stream",
                              .errors = {{416, "The range is outside the file"}}});
}

} // namespace

// Creates the store on the first call and keeps it in the context; later calls return the same
// pointer, so every registration shares one store and preload runs once.
std::shared_ptr<SolutionStore> ensure_solution_store(app::Context& ctx) {
    if (!ctx.solutions) ctx.solutions = make_store(ctx);
    return ctx.solutions;
}

void register_solution_routes(server::Router& router, app::Context& ctx) {
    // Must run before the adders below, which pass ctx.solutions on directly and would otherwise
    // capture a null store.
    ensure_solution_store(ctx);
    add_list_routes(router, ctx.solutions);
    add_document_routes(router, ctx.solutions);
    add_file_routes(router, ctx.solutions);
    // The manual and device-catalogue routes are registered from here with the same context.
    register_manual_routes(router, ctx);
    register_devices_catalog_routes(router, ctx);
}

} // namespace qx::api
