/*
 * Registers the plugin routes over one PluginStore kept under the data directory, together with
 * the database and a secret store. Most handlers run their work through answering, which maps the
 * store's and the zip checker's exceptions to 404 or 422. Installing is refused unless the request
 * comes from loopback. The settings routes tell the store whether the caller is loopback, so it
 * can decide how password fields read. Asset files are served with headers that stop type sniffing
 * and make the browser revalidate.
 */
#include "api/plugins.h"

#include "archive/safe_zip.h"
#include "plugins/manifest.h"
#include "plugins/plugin_store.h"
#include "server/mime_types.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using http::HttpError;
using http::Request;
using http::Response;

constexpr const char* kTag = "plugins";
// 50u << 20 = 52,428,800 bytes, the largest multipart body the install route accepts.
constexpr std::size_t kMaxPackage = 50u << 20;

// Every failure of the store as the answer the caller can act on.
template <typename Work> Response answering(Work&& work) {
    // A plain std::invalid_argument also becomes 422. Exceptions not listed here pass through
    // unchanged, including an HttpError that the work throws itself, such as the one from
    // package_part.
    try {
        return work();
    } catch (const plugins::PluginNotFound& error) {
        throw HttpError(404, error.what());
    } catch (const plugins::ManifestRefused& error) {
        throw HttpError(422, error.what());
    } catch (const archive::ZipRefused& error) {
        throw HttpError(422, error.what());
    } catch (const std::invalid_argument& error) {
        throw HttpError(422, error.what());
    }
}

// Returns the first part whose field name is "file" and ignores every other part; with no such
// part the answer is 422. The reference points into files, so files must outlive its use.
const http::UploadedFile& package_part(const std::vector<http::UploadedFile>& files) {
    for (const auto& file : files)
        if (file.field == "file") return file;
    throw HttpError(422, "A zip file is required (form field \"file\")");
}

// Lists both success and restart_required as required fields.
schema::Schema switched_schema() {
    return schema::object({{"success", schema::flag()},
                           {"restart_required", schema::flag("Whether it takes effect only "
                                                             "after the application restarts")}},
                          {"success", "restart_required"});
}

// A map whose values may be of any type, used for reading and writing settings alike.
schema::Schema settings_schema(const std::string& description) {
    return schema::map_of(schema::any_value("A setting's value; \"password\" fields read as "
                                            "\"********\" from other machines"),
                          description);
}

// Registers POST /api/plugins/{id}/<action>. It is called once with "enable"/true and once with
// "disable"/false, and its reply always says restart_required is false.
void add_switch_route(server::Router& router, std::shared_ptr<plugins::PluginStore> store,
                      const std::string& action, bool enabled) {
    router.add({"POST", "/api/plugins/{id}/" + action, kTag,
                enabled ? "Enable a plugin" : "Disable a plugin",
                [store, enabled](const Request& request) {
                    return answering([&] {
                        store->set_enabled(request.param("id"), enabled);
                        // The web UI loads and unloads plugins while it runs.
                        return Response::json({{"success", true}, {"restart_required", false}});
                    });
                }},
               {.description = enabled
                                   ? "Marks the plugin enabled; the web UI loads it at once."
                                   : "Marks the plugin disabled; the web UI unloads it at once.",
                .path = {{"id", "The plugin id"}},
                .response = switched_schema()});
}

} // namespace

void register_plugin_routes(server::Router& router, app::Context& ctx) {
    // A single store is shared by every route below. The secret store opened under the data
    // directory is placed under shared ownership for it.
    auto store = std::make_shared<plugins::PluginStore>(
        ctx.config.data_dir / "plugins", ctx.database,
        std::shared_ptr<store::SecretStore>(store::open_secret_store(ctx.config.data_dir)));

    router.add({"GET", "/api/plugins", kTag, "List installed plugins",
                [store](const Request&) { return Response::json(store->list()); }},
               {.description = "The manifest of every installed plugin with `enabled`.",
                .response = schema::array(schema::any_object("A plugin manifest"))});

    router.add(
        {"POST", "/api/plugins/install", kTag, "Install a plugin package (multipart: file)",
         [store](const Request& request) {
             // A plugin's script runs inside the application: only the user at this
             // machine may add one, whatever key another machine holds.
             if (!request.from_loopback)
                 throw HttpError(403, "Plugins can be installed only on this machine");
             // Reached only after the loopback check, so a remote request is refused before the
             // upload's parts are read. files() runs outside answering, so its errors are not
             // remapped.
             const auto files = request.files();
             return answering([&] {
                 // install returns the installed plugin's id, which the reply carries.
                 return Response::json(
                     {{"plugin_id", store->install(package_part(files).content)}});
             });
         },
         http::Execution::worker, http::BodyKind::multipart, kMaxPackage},
        {.description = "Checks a zip package (plugin.json at its top level) and installs it, "
                        "replacing a plugin of the same id. It starts disabled. Only from this "
                        "machine.",
         .request =
             schema::object({{"file", {{"type", "string"}, {"format", "binary"}}}}, {"file"}),
         .response = schema::object({{"plugin_id", schema::text()}}, {"plugin_id"}),
         .errors = {{403, "Not from this machine"}}});

    // The two routes differ only in the path segment and the flag they pass to set_enabled.
    add_switch_route(router, store, "enable", true);
    add_switch_route(router, store, "disable", false);

    router.add({"DELETE", "/api/plugins/{id}", kTag, "Remove a plugin",
                [store](const Request& request) {
                    return answering([&] {
                        // Whether an unknown id becomes 404 depends on remove throwing
                        // PluginNotFound.
                        store->remove(request.param("id"));
                        return Response::json({{"deleted", true}});
                    });
                }},
               {.description = "Removes the plugin's files, state and settings.",
                .path = {{"id", "The plugin id"}},
                .response = schema::object({{"deleted", schema::flag()}}, {"deleted"})});

    router.add({"GET", "/api/plugins/{id}/settings", kTag, "Read a plugin's settings",
                [store](const Request& request) {
                    return answering([&] {
                        // from_loopback is passed on so that the store can show "********" for
                        // password fields to other machines.
                        return Response::json(
                            store->settings(request.param("id"), request.from_loopback));
                    });
                }},
               {.description = "The stored settings as one object.",
                .path = {{"id", "The plugin id"}},
                .response = settings_schema("The stored settings")});

    router.add({"PUT", "/api/plugins/{id}/settings", kTag, "Replace a plugin's settings",
                [store](const Request& request) {
                    return answering([&] {
                        // The reply is whatever update_settings returns: the settings after the
                        // change.
                        return Response::json(store->update_settings(
                            request.param("id"), request.json(), request.from_loopback));
                    });
                }},
               {.description = "Replaces the settings; a \"password\" field given as "
                               "\"********\" keeps its stored value.",
                .path = {{"id", "The plugin id"}},
                .request = settings_schema("The settings"),
                .response = settings_schema("The settings after the change")});

    router.add({"GET", "/api/plugins/{id}/assets/{path...}", kTag, "A file of a plugin",
                [store](const Request& request) {
                    // This route does not go through answering; an empty result from asset is
                    // answered with 404.
                    auto path = store->asset(request.param("id"), request.param("path"));
                    if (!path) throw HttpError(404, "No such plugin file");
                    auto response = Response::send_file(*path, server::content_type_for(*path));
                    // Makes the browser keep the declared type instead of guessing one, which
                    // matters because these files are loaded as script modules.
                    response.headers["X-Content-Type-Options"] = "nosniff";
                    // A reinstall changes the files under the same names.
                    response.headers["Cache-Control"] = "no-cache";
                    return response;
                }},
               {.description = "One file of the plugin's package (script modules as "
                               "text/javascript).",
                .path = {{"id", "The plugin id"}, {"path", "The file's path in the package"}},
                .media_type = "application/octet-stream"});
}

} // namespace qx::api
