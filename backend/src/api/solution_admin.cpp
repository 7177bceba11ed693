/*
 * Registers the routes that author solutions: creating, updating, deleting and switching them,
 * editing tags, links and files, checking deploy guides, and exporting and importing zip packages.
 * One SolutionAuthoring object, built from the solution store, the database and the data
 * directory, is shared by every handler. A PackageExchange built on it serves the package routes,
 * and the editor routes receive both. Handlers check their own request fields and answer 422 for
 * malformed input before calling into the authoring object. The routes document its refusals as
 * 409, and the upload routes are multipart and capped at kMaxUpload bytes.
 */
#include "api/solution_admin.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "api/editor.h"
#include "api/solution_lookup.h"
#include "api/solution_schemas.h"
#include "api/solutions.h"
#include "authoring/content_files.h"
#include "authoring/file_tree.h"
#include "authoring/guide_report.h"
#include "authoring/package_exchange.h"
#include "authoring/solution_authoring.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using authoring::SolutionAuthoring;
using nlohmann::json;
using Authoring = std::shared_ptr<SolutionAuthoring>;
// One 409 description shared by every route that changes the library.
constexpr const char* kConflict =
    "The library's state does not allow it (the id is taken, the path is a folder, the "
    "solution is a packaged one)";
// 200 shifted left by 20 bits is 200 × 1,048,576 = 209,715,200 bytes. It serves both as the body
// limit passed for the multipart routes and as the per-file check in uploaded_file.
constexpr std::size_t kMaxUpload = 200u << 20;

const char* kTag = "solutions";

// Success answer: the given fields plus success: true. The assignment overwrites any success key
// already present in extra.
http::Response done(json extra = json::object()) {
    extra["success"] = true;
    return http::Response::json(extra);
}

// A body that is not an object, a missing key and a non-string value all give the same 422. An
// empty string is accepted.
std::string text_field(const json& body, const char* key) {
    const auto found = body.find(key);
    if (!body.is_object() || found == body.end() || !found->is_string())
        throw http::HttpError(422, std::string(key) + " is required and must be text");
    return found->get<std::string>();
}

// The basic fields of a solution, as the create and update forms send them.
schema::Schema solution_form() {
    using schema::text;
    return schema::object(
        {{"id", text("Lower-case letters, digits and underscores, starting with a letter")},
         {"name", text()},
         {"name_zh", text()},
         {"summary", text()},
         {"summary_zh", text()},
         {"category", text()},
         {"difficulty", text()},
         {"estimated_time", text()},
         {"solution_type", text()}});
}

// Returns the first part whose form field is "file" and ignores the rest. A part over kMaxUpload
// gives 413; no such part gives 422. The result refers into the given vector, so callers keep that
// vector in a local while they use the file.
const http::UploadedFile& uploaded_file(const std::vector<http::UploadedFile>& files) {
    for (const auto& file : files)
        if (file.field == "file") {
            if (file.content.size() > kMaxUpload)
                throw http::HttpError(413, "The file is too large");
            return file;
        }
    throw http::HttpError(422, "A file is required (form field \"file\")");
}

// Reads the whole file into memory; binary mode keeps the zip's bytes unchanged whatever the
// platform's line endings.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

// Trims spaces, tabs and line breaks from each tag, drops tags that become empty and keeps the
// first of any duplicates in order. For example [" a ", "b", "a", "  "] gives ["a", "b"].
// Duplicates are compared after trimming and are case-sensitive. A non-list or a non-text tag is
// refused with 422.
json clean_tags(const json& body) {
    if (!body.is_array()) throw http::HttpError(422, "Expected a list of tags");
    auto tags = json::array();
    for (const auto& tag : body) {
        if (!tag.is_string()) throw http::HttpError(422, "Every tag must be text");
        auto text = tag.get<std::string>();
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        // Length is last minus first plus one: for " ab ", first is 1 and last is 2, so two
        // characters, "ab", are kept.
        text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
        if (std::find(tags.begin(), tags.end(), text) == tags.end()) tags.push_back(text);
    }
    return tags;
}

std::string link_field(const json& body, const char* key) {
    const auto value = body.value(key, json(""));
    if (value.is_null()) return {};
    if (!value.is_string()) throw http::HttpError(422, std::string(key) + " must be text");
    const auto text = value.get<std::string>();
    if (!text.empty() && !text.starts_with("http://") && !text.starts_with("https://"))
        throw http::HttpError(422, std::string(key) + " must be an http:// or https:// address");
    return text;
}

// Routes on a solution as a whole. Each handler checks its own fields, then forwards to the shared
// authoring object.
void add_solution_routes(server::Router& router, const Authoring& authoring) {
    router.add(
        {"POST", "/api/solutions", kTag, "Create a solution with a starting skeleton",
         [authoring](const http::Request& request) {
             const auto body = request.json();
             // Only the id's presence and type are checked in the handler; the answer echoes it
             // back so the client knows the created id.
             const auto id = text_field(body, "id");
             authoring->create(id, authoring::parse_solution_form(body));
             return done({{"id", id}});
         }},
        http::RouteDoc{.description =
                           "Creates a solution in the library with a starting skeleton of files. "
                           "Also answered at /api/solutions/.",
                       .request = solution_form(),
                       .response = schema::success({{"id", schema::text()}}),
                       .errors = {{409, kConflict}}});
    router.add(
        {"PUT", "/api/solutions/{id}", kTag, "Update a solution's basic information",
         [authoring](const http::Request& request) {
             // The solution is picked by the path's id, and the answer echoes that same id.
             authoring->update(request.param("id"), authoring::parse_solution_form(request.json()));
             return done({{"id", request.param("id")}});
         }},
        http::RouteDoc{.description =
                           "Updates the solution's names, summaries and other basic fields (a "
                           "packaged solution is copied into the library first).",
                       .path = {{"id", "The solution id"}},
                       .request = solution_form(),
                       .response = schema::success(),
                       .errors = {{409, kConflict}}});
    router.add(
        {"DELETE", "/api/solutions/{id}", kTag,
         "Delete a solution (to the trash; permanent=true removes it)",
         [authoring](const http::Request& request) {
             // permanent is read as a query flag. Whatever remove returns is merged into the
             // success answer.
             return done(authoring->remove(request.param("id"), request.query_flag("permanent")));
         }},
        http::RouteDoc{
            .description =
                "Moves the solution from the library to the trash, or removes it for good.",
            .path = {{"id", "The solution id"}},
            .query = {{"permanent", "Remove for good instead of moving to the trash", "boolean"}},
            .response = schema::success(),
            .errors = {{409, kConflict}}});
    router.add({"PUT", "/api/solutions/{id}/enabled", kTag, "Switch a solution on or off",
                [authoring](const http::Request& request) {
                    const auto body = request.json();
                    // Only a JSON boolean is accepted; "true" as text, 1 or a missing key are
                    // refused with 422.
                    if (!body.is_object() || !body.contains("enabled") ||
                        !body["enabled"].is_boolean())
                        throw http::HttpError(422, "enabled must be true or false");
                    authoring->set_enabled(request.param("id"), body["enabled"].get<bool>());
                    return done({{"enabled", body["enabled"]}});
                }},
               http::RouteDoc{.description = "Switches the solution on or off in the catalogue.",
                              .path = {{"id", "The solution id"}},
                              .request = schema::object({{"enabled", schema::flag()}}, {"enabled"}),
                              .response = schema::success(),
                              .errors = {{409, kConflict}}});
    router.add({"PUT", "/api/solutions/{id}/tags", kTag, "Replace a solution's tags",
                [authoring](const http::Request& request) {
                    // A list sets the English tags; {en, zh} sets both languages' lists.
                    const auto body = request.json();
                    // An object means both languages; anything else is taken as the English list,
                    // and clean_tags refuses it if it is not a list. An object without en, such as
                    // {"zh": [...]}, is refused.
                    const bool both = body.is_object();
                    if (both && !body.contains("en"))
                        throw http::HttpError(422, "Expected a list of tags or {en, zh}");
                    const auto tags = clean_tags(both ? body["en"] : body);
                    std::optional<json> tags_zh;
                    // Without a zh key tags_zh stays empty, and set_bilingual is handed nullopt
                    // for the Chinese tags.
                    if (both && body.contains("zh")) tags_zh = clean_tags(body["zh"]);
                    // Both lists are cleaned before edit_manifest is called, so a malformed list
                    // is refused before the manifest is touched.
                    authoring->edit_manifest(request.param("id"), [&](auto& manifest) {
                        authoring::set_bilingual(manifest, "intro.tags", tags, tags_zh);
                    });
                    json answer{{"tags", tags}};
                    // tags_zh appears in the answer only when the body carried a zh list.
                    if (tags_zh) answer["tags_zh"] = *tags_zh;
                    return done(answer);
                }},
               http::RouteDoc{
                   .description = "Replaces the solution's tags: a list sets the English tags and "
                                  "keeps the Chinese ones; {en, zh} sets both languages' lists (an "
                                  "empty Chinese list falls back to the English tags).",
                   .path = {{"id", "The solution id"}},
                   .request = {{"oneOf",
                                {schema::array(schema::text(), "The new English tags"),
                                 schema::object({{"en", schema::array(schema::text())},
                                                 {"zh", schema::array(schema::text())}},
                                                {"en"})}}},
                   .response = schema::success({{"tags", schema::array(schema::text())},
                                                {"tags_zh", schema::array(schema::text())}}),
                   .errors = {{409, kConflict}}});
    router.add(
        {"PUT", "/api/solutions/{id}/links", kTag, "Set a solution's wiki and GitHub links",
         [authoring](const http::Request& request) {
             const auto body = request.json();
             if (!body.is_object()) throw http::HttpError(422, "Expected {wiki, github}");
             const auto& id = request.param("id");
             // Both checked before either is written.
             const auto wiki = link_field(body, "wiki");
             const auto github = link_field(body, "github");
             // The two links are written by two separate calls, wiki first, then github.
             authoring->set_manifest_value(id, "intro.links.wiki", wiki);
             authoring->set_manifest_value(id, "intro.links.github", github);
             return done();
         }},
        http::RouteDoc{
            .description = "Sets the solution's wiki and GitHub links (empty removes one).",
            .path = {{"id", "The solution id"}},
            .request = schema::object({{"wiki", schema::text()}, {"github", schema::text()}}),
            .response = schema::success(),
            .errors = {{409, kConflict}}});
}

// Routes that read a solution's layout or write single files into it.
void add_file_routes(server::Router& router, const Authoring& authoring) {
    router.add({"GET", "/api/solutions/{id}/structure", kTag,
                "A solution's manifest introduction and files, for editing",
                [authoring](const http::Request& request) {
                    // require_solution resolves the request's solution against the authoring
                    // object's store.
                    const auto solution = require_solution(authoring->store(), request);
                    const auto& manifest = solution->manifest;
                    // value() fills in "" for a missing name and {} for a missing intro, so the
                    // editor always receives both keys.
                    return http::Response::json(
                        {{"id", solution->id},
                         {"layer", solution->layer},
                         {"name", manifest.value("name", json(""))},
                         {"intro", manifest.value("intro", json::object())},
                         {"files", authoring::list_solution_files(solution->dir)}});
                }},
               http::RouteDoc{.description = "The manifest's introduction and the solution's "
                                             "files, as the content editor shows them.",
                              .path = {{"id", "The solution id"}},
                              .response = schema::any_object()});
    router.add({"GET", "/api/solutions/{id}/files", kTag, "A solution's file tree",
                [authoring](const http::Request& request) {
                    const auto solution = require_solution(authoring->store(), request);
                    return http::Response::json(
                        {{"files", authoring::list_solution_files(solution->dir)}});
                }},
               http::RouteDoc{.description = "Every file and folder of the solution as a tree.",
                              .path = {{"id", "The solution id"}},
                              .response = schema::any_object()});
    router.add({"PUT", "/api/solutions/{id}/files/{path...}", kTag, "Write a text file",
                [authoring](const http::Request& request) {
                    // Takes text content from a JSON body; the assets route below writes uploaded
                    // bytes through the same write_file.
                    authoring->write_file(request.param("id"), request.param("path"),
                                          text_field(request.json(), "content"));
                    return done({{"path", request.param("path")}});
                }},
               http::RouteDoc{.description = "Writes a text file of the solution (atomically).",
                              .path = {{"id", "The solution id"},
                                       {"path", "The file's path inside the solution"}},
                              .request = schema::object({{"content", schema::text()}}, {"content"}),
                              .response = schema::success({{"path", schema::text()}}),
                              .errors = {{409, kConflict}}});
    router.add({"DELETE", "/api/solutions/{id}/files/{path...}", kTag, "Delete a file",
                [authoring](const http::Request& request) {
                    authoring->delete_file(request.param("id"), request.param("path"));
                    return done({{"path", request.param("path")}});
                }},
               http::RouteDoc{.description = "Deletes a file of the solution.",
                              .path = {{"id", "The solution id"},
                                       {"path", "The file's path inside the solution"}},
                              .response = schema::success({{"path", schema::text()}}),
                              .errors = {{409, kConflict}}});
    router.add({"POST", "/api/solutions/{id}/content/{file}", kTag,
                "Write a content file (guide.md, guide_zh.md, description.md, description_zh.md)",
                [authoring](const http::Request& request) {
                    const auto& file = request.param("file");
                    // The file name is checked before the body is read, so a name outside the four
                    // content files is refused whatever the body holds.
                    if (!authoring::is_content_file(file))
                        throw http::HttpError(422, "\"" + file +
                                                       "\" is not a content file; use guide.md, "
                                                       "guide_zh.md, description.md or "
                                                       "description_zh.md");
                    authoring->write_file(request.param("id"), file,
                                          text_field(request.json(), "content"));
                    return done({{"file", file}});
                }},
               http::RouteDoc{
                   .description = "Writes one of the content files.",
                   .path = {{"id", "The solution id"},
                            {"file", "guide.md, guide_zh.md, description.md or description_zh.md"}},
                   .request = schema::object({{"content", schema::text()}}, {"content"}),
                   .response = schema::success({{"file", schema::text()}}),
                   .errors = {{409, kConflict}}});
    router.add({"POST", "/api/solutions/{id}/assets", kTag,
                "Upload a file (multipart: file, path, optional update_field)",
                [authoring](const http::Request& request) {
                    // Kept in a local because uploaded_file returns a reference into this vector.
                    const auto files = request.files();
                    const auto& file = uploaded_file(files);
                    const auto fields = request.form_fields();
                    // Without a path field, the file goes under the upload's own file name.
                    const auto path = fields.contains("path") ? fields.at("path") : file.filename;
                    const auto& id = request.param("id");
                    const auto update = fields.find("update_field");
                    // Only intro.cover_image may be set. Any other value is refused before
                    // anything is written, so a wrong update_field never leaves a stored file
                    // behind.
                    if (update != fields.end() && update->second != "intro.cover_image")
                        throw http::HttpError(422, "update_field may only be intro.cover_image");
                    authoring->write_file(id, path, file.content);
                    // The file is written first; only then is its path set in the manifest under
                    // update_field.
                    if (update != fields.end())
                        authoring->set_manifest_value(id, update->second, path);
                    return done({{"path", path}});
                },
                http::Execution::worker, http::BodyKind::multipart, kMaxUpload},
               http::RouteDoc{
                   .description =
                       "Stores an uploaded file in the solution, optionally as its cover image.",
                   .path = {{"id", "The solution id"}},
                   .request = schema::object(
                       {{"file", {{"type", "string"}, {"format", "binary"}}},
                        {"path", schema::text("Where to store it; the file name by default")},
                        {"update_field", schema::one_of_texts({"intro.cover_image"})}},
                       {"file"}),
                   .response = schema::success({{"path", schema::text()}}),
                   .errors = {{409, kConflict}}});
}

// Routes that read the deploy guides; neither writes to the solution.
void add_guide_routes(server::Router& router, const Authoring& authoring) {
    router.add({"GET", "/api/solutions/{id}/validate-guides", kTag,
                "Check that the English and Chinese deploy guides agree",
                [authoring](const http::Request& request) {
                    // Checks the guides in the folder current_dir gives for the id, whereas
                    // preview-structure below goes through require_solution.
                    return http::Response::json(
                        authoring::validate_guides(authoring->current_dir(request.param("id"))));
                }},
               http::RouteDoc{.description = "Compares the English and Chinese deploy guides and "
                                             "reports where their structure differs.",
                              .path = {{"id", "The solution id"}},
                              .response = guide_check_schema()});
    router.add({"GET", "/api/solutions/{id}/preview-structure", kTag,
                "Deployment structure parsed from the deploy guide",
                [authoring](const http::Request& request) {
                    const auto solution = require_solution(authoring->store(), request);
                    return http::Response::json(authoring::preview_structure(*solution));
                }},
               http::RouteDoc{.description = "The presets and steps the deploy guide describes, as "
                                             "the deploy page would show them.",
                              .path = {{"id", "The solution id"}},
                              .response = guide_preview_schema()});
}

using Exchange = std::shared_ptr<authoring::PackageExchange>;

// Package routes go through the PackageExchange, which is built on the same authoring object.
void add_package_routes(server::Router& router, const Exchange& exchange) {
    router.add({"GET", "/api/solutions/{id}/export", kTag, "Download a solution as a zip package",
                [exchange](const http::Request& request) {
                    const auto& id = request.param("id");
                    // export_to_temp returns the zip's path. Its parent folder is held by a
                    // ScratchDir for the rest of the handler, and the bytes are read into the
                    // response before that scope ends.
                    const auto zip = exchange->export_to_temp(id);
                    authoring::ScratchDir temporary(zip.parent_path());
                    auto response = http::Response::text(read_all(zip), "application/zip");
                    // The id names the download; for id demo the browser saves demo.zip.
                    response.headers["Content-Disposition"] =
                        "attachment; filename=\"" + id + ".zip\"";
                    return response;
                }},
               http::RouteDoc{.description = "The solution as a zip package, as a download.",
                              .path = {{"id", "The solution id"}},
                              .media_type = "application/zip"});
    router.add({"POST", "/api/solutions/import/parse", kTag,
                "Check an uploaded zip package and describe it (multipart: file)",
                [exchange](const http::Request& request) {
                    const auto files = request.files();
                    // The client address goes to parse along with the bytes; the route doc ties it
                    // to a per-client limit on waiting imports, answered with 429.
                    return http::Response::json(
                        exchange->parse(uploaded_file(files).content, request.client_address));
                },
                http::Execution::worker, http::BodyKind::multipart, kMaxUpload},
               http::RouteDoc{
                   .description = "Unpacks an uploaded zip package into a waiting area, checks it "
                                  "and describes it; the answer's temp_id names it for the import.",
                   .request = schema::object({{"file", {{"type", "string"}, {"format", "binary"}}}},
                                             {"file"}),
                   .response = schema::object(
                       {{"temp_id", schema::text()},
                        {"solution_id", schema::text()},
                        {"name", schema::text()},
                        {"conflict", schema::flag("A solution with that id exists")}},
                       {"temp_id", "solution_id"}),
                   .errors = {{409, kConflict},
                              {429, "This client already has the most imports waiting"}}});
    router.add({"POST", "/api/solutions/import/apply", kTag,
                "Import a parsed package (temp_id, id, form fields, conflict_resolution)",
                [exchange](const http::Request& request) {
                    // The whole JSON body goes to apply, and whatever apply returns is merged into
                    // the success answer.
                    return done(exchange->apply(request.json()));
                }},
               http::RouteDoc{.description =
                                  "Imports a package checked before, under the given id and "
                                  "fields, replacing or keeping an existing solution of that id.",
                              .request = schema::object(
                                  {{"temp_id", schema::text()},
                                   {"id", schema::text()},
                                   {"conflict_resolution", schema::text("overwrite or rename")}},
                                  {"temp_id", "id"}),
                              .response = schema::success({{"id", schema::text()}}),
                              .errors = {{404, "No parsed package with that temp_id (it expired)"},
                                         {409, kConflict}}});
}

} // namespace

// Builds the shared authoring object and calls clean_leftovers once, before any route is
// registered. It then adds the route groups and builds the package exchange from the same
// authoring object.
void register_solution_admin_routes(server::Router& router, app::Context& ctx) {
    auto authoring = std::make_shared<SolutionAuthoring>(ensure_solution_store(ctx), ctx.database,
                                                         ctx.config.data_dir);
    authoring->clean_leftovers();
    add_solution_routes(router, authoring);
    add_file_routes(router, authoring);
    add_guide_routes(router, authoring);
    // The exchange is given the authoring pointer, so package imports and direct edits work on one
    // object.
    const auto exchange = std::make_shared<authoring::PackageExchange>(authoring);
    add_package_routes(router, exchange);
    // The editor writes through the same authoring object: one lock for every change.
    register_editor_routes(router, ctx, authoring, exchange);
}

} // namespace qx::api
