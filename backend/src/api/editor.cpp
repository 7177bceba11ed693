/*
 * Registers the content editor's routes around one EditorSession, built from the authoring and
 * package-exchange services and the data directory and shared by every handler. Each handler is
 * wrapped by guarded, so the editor switch in the context is read on every request and nothing
 * reaches the session while it is off. A handler takes the solution id from the path, pulls text
 * members or a multipart upload from the request, calls the matching session method and answers
 * {"success": true} plus any extra fields. Route docs come from doc, which lists 403 and 409 for
 * each route.
 */
#include "api/editor.h"

#include "editor/editor_session.h"
#include "editor/image_check.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using nlohmann::json;
using Session = std::shared_ptr<editor::EditorSession>;

// The tag under which every editor route is grouped.
const char* kTag = "editor";
const char* kSwitchedOff = "Content editing is switched off (turn on the editor mode first)";
// The image itself plus room for the form around it.
constexpr std::size_t kMaxImageUpload = editor::max_image_bytes + (64u << 10);

// Merges "success": true into the given object, so done({{"path", p}}) answers {"path": p,
// "success": true}. A success key already in extra is overwritten.
http::Response done(json extra = json::object()) {
    extra["success"] = true;
    return http::Response::json(extra);
}

// Returns the string member key, or answers 422 when the body is not an object, the member is
// absent or it is not a string. An empty string passes.
std::string text_member(const json& body, const char* key) {
    const auto found = body.is_object() ? body.find(key) : body.end();
    if (!body.is_object() || found == body.end() || !found->is_string())
        throw http::HttpError(422, std::string(key) + " is required and must be text");
    return found->get<std::string>();
}

// What image_upload pulls from the multipart form: the destination inside the solution and the raw
// file bytes.
struct Upload {
    std::string target_path, bytes;
};

// The multipart form of an image upload: the `file` part and the `target_path` field.
Upload image_upload(const http::Request& request) {
    // An empty target_path is treated like a missing one. Only the first part whose field is
    // "file" is read, and any later ones are ignored.
    auto fields = request.form_fields();
    const auto target = fields.find("target_path");
    if (target == fields.end() || target->second.empty())
        throw http::HttpError(422, "target_path is required");
    for (auto& file : request.files())
        // One byte past the cap is enough for the image check to refuse it by its size.
        if (file.field == "file")
            return {target->second, file.content.slice(0, editor::max_image_bytes + 1)
                                        .read_all(editor::max_image_bytes + 1)};
    throw http::HttpError(422, "A file is required (form field \"file\")");
}

// Wraps a handler so that it answers 403 while the editor switch is off.
http::Handler guarded(app::Context& ctx, http::Handler handler) {
    // The switch is read with load() on every call, so turning it on or off takes effect on the
    // next request without registering the routes again.
    return [&ctx, handler = std::move(handler)](const http::Request& request) {
        if (!ctx.editor_enabled.load()) throw http::HttpError(403, kSwitchedOff);
        return handler(request);
    };
}

// Builds the documentation shared by the {id} routes. A null response schema stands for the plain
// success schema, and every route lists 403 and 409.
http::RouteDoc doc(std::string description, json request = {}, json response = {}) {
    return http::RouteDoc{
        .description = std::move(description),
        .path = {{"id", "The solution id"}},
        .request = std::move(request),
        .response = response.is_null() ? schema::success() : std::move(response),
        .errors = {{403, kSwitchedOff},
                   {409, "The library's state does not allow it (no session to discard, the "
                         "path is a folder)"}}};
}

// Starts from doc and adds the size (413) and type (415) refusals that only the upload route has.
http::RouteDoc image_doc() {
    auto described = doc("Stores a PNG, JPEG, WebP or GIF image (at most 10 MB) at target_path "
                         "inside the solution.",
                         schema::object({{"file", {{"type", "string"}, {"format", "binary"}}},
                                         {"target_path", schema::text("Path inside the solution")}},
                                        {"file", "target_path"}),
                         schema::success({{"path", schema::text()}}));
    // 413 and 415 are added by key into the errors map that doc already filled, so the 403 and 409
    // entries stay.
    described.errors[413] = "The image is larger than 10 MB";
    described.errors[415] = "Not a PNG, JPEG, WebP or GIF image (SVG is refused)";
    return described;
}

} // namespace

void register_editor_routes(server::Router& router, app::Context& ctx,
                            std::shared_ptr<authoring::SolutionAuthoring> authoring,
                            std::shared_ptr<authoring::PackageExchange> exchange) {
    // The one session object is captured by every handler below, so whatever enter records for an
    // id is there for later discard, export and save calls.
    const Session session = std::make_shared<editor::EditorSession>(
        std::move(authoring), std::move(exchange), ctx.config.data_dir);
    // Every route reads the solution id from the {id} path segment.
    const auto id = [](const http::Request& request) { return request.param("id"); };

    router.add({"POST", "/api/editor/solutions/{id}/enter", kTag, "Start editing a solution",
                guarded(ctx,
                        [session, id](const http::Request& request) {
                            session->enter(id(request));
                            return done();
                        })},
               doc("Keeps a snapshot of the solution for a later discard and, for a packaged "
                   "solution, copies it into the library so that edits go to the copy."));
    router.add({"POST", "/api/editor/solutions/{id}/discard", kTag,
                "Drop every edit since the solution was entered",
                guarded(ctx,
                        [session, id](const http::Request& request) {
                            session->discard(id(request));
                            return done();
                        })},
               doc("Puts the snapshot taken on entering back, byte for byte."));
    router.add({"POST", "/api/editor/solutions/{id}/export", kTag,
                "Pack the solution as a zip for the host to save",
                guarded(ctx,
                        [session, id](const http::Request& request) {
                            // The zip path is answered as text beside success, for the host to
                            // pick the file up.
                            return done({{"zip_path", session->export_zip(id(request)).string()}});
                        })},
               doc("Writes the solution as a zip package under the data directory's exports "
                   "folder (exports older than a day are removed) and answers its path.",
                   {}, schema::success({{"zip_path", schema::text()}})));
    router.add(
        {"PUT", "/api/editor/solutions/{id}/markdown", kTag,
         "Save a Markdown file, or one part of it",
         guarded(ctx,
                 [session, id](const http::Request& request) {
                     const auto body = request.json();
                     // An absent section reaches parse_markdown_part as a null value. Argument
                     // evaluation order is unspecified, so when both file and content are bad,
                     // either 422 may be the one answered.
                     session->save_markdown(
                         id(request), text_member(body, "file"),
                         editor::parse_markdown_part(body.value("section", json())),
                         text_member(body, "content"));
                     return done();
                 })},
        doc("Writes `content` into the Markdown file `file` of the solution: the whole file, or "
            "only the part `section` names (`{preset: id}`: that preset's text in a deploy "
            "guide; `{outside: [titles]}`: everything but the level-2 sections with these "
            "titles).",
            schema::object({{"file", schema::text("Path inside the solution")},
                            {"content", schema::text("Markdown")},
                            {"section", schema::any_object("The part of the file to replace")}},
                           {"file", "content"})));
    router.add({"PUT", "/api/editor/solutions/{id}/yaml", kTag,
                "Change presentation fields of solution.yaml",
                guarded(ctx,
                        [session, id](const http::Request& request) {
                            // The whole request body goes to patch_manifest; this handler checks
                            // none of its fields.
                            session->patch_manifest(id(request), request.json());
                            return done();
                        })},
               doc("Merges a partial object into solution.yaml: names, summaries, "
                   "descriptions, captions, tags, links, stats and images only; lists are "
                   "merged item by item and the other language's texts are kept.",
                   schema::any_object("A partial solution.yaml")));
    // The upload route runs on a worker, takes a multipart body and is capped at kMaxImageUpload,
    // which is the image limit plus 65536 bytes for the form around it.
    router.add({"POST", "/api/editor/solutions/{id}/image", kTag,
                "Upload an image into the solution (multipart: file, target_path)",
                guarded(ctx,
                        [session, id](const http::Request& request) {
                            // image_upload answers 422 before the session is touched when
                            // target_path or the file part is missing.
                            auto upload = image_upload(request);
                            return done(
                                {{"path", session->store_image(id(request), upload.target_path,
                                                               upload.bytes)}});
                        }),
                http::Execution::worker, http::BodyKind::multipart, kMaxImageUpload},
               image_doc());
}

} // namespace qx::api
