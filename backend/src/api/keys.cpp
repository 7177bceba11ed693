/*
 * Registers the api-keys routes: a status and a toggle for LAN API access, both run on the main
 * loop, and list, create and delete routes for API keys kept in the database. Each key route
 * builds a security::ApiKeyStore over ctx.database for that one request and maps its results and
 * exceptions to HTTP answers. std::invalid_argument becomes 422, KeyNameTaken becomes 409 and a
 * remove that finds nothing becomes 404. key_json gives keys the same shape in the list and create
 * answers, and only create adds the secret.
 */
#include "api/keys.h"

#include "security/api_keys.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using http::Execution;
using http::HttpError;
using http::Request;
using http::Response;

// last_used_at becomes JSON null when the key has never been used, and otherwise its stored text.
nlohmann::json key_json(const security::ApiKeyInfo& key) {
    return {{"id", key.id},
            {"name", key.name},
            {"created_at", key.created_at},
            {"last_used_at", key.last_used_at ? nlohmann::json(*key.last_used_at) : nullptr}};
}

// Strips spaces, tabs, CR and LF from both ends: "  cam  " becomes "cam", and a name of only
// whitespace becomes empty.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Turns the store's false into a 404 naming the key, and its true into {"deleted": true}.
Response deleted_or_404(bool deleted, const std::string& what) {
    if (!deleted) throw HttpError(404, "No API key " + what);
    return Response::json({{"deleted", true}});
}

schema::Schema key_schema() {
    return schema::object({{"id", schema::text()},
                           {"name", schema::text()},
                           {"created_at", schema::text("ISO 8601, UTC")},
                           {"last_used_at", schema::nullable(schema::text("ISO 8601, UTC"))}},
                          {"id", "name", "created_at", "last_used_at"});
}

// The answer shape shared by both delete routes.
schema::Schema deleted_schema() {
    return schema::object({{"deleted", schema::flag()}}, {"deleted"});
}

} // namespace

void register_key_routes(server::Router& router, app::Context& ctx) {
    router.add({"GET", "/api/keys/status", "api-keys", "Whether LAN API access is on",
                [&ctx](const Request&) {
                    // Reports the current state of LAN access, not a stored setting of this route.
                    return Response::json({{"api_enabled", ctx.api_access.enabled()}});
                },
                Execution::main_loop},
               {.description = "Whether requests from other machines are accepted (with a key).",
                .response = schema::object({{"api_enabled", schema::flag()}}, {"api_enabled"})});

    // On the main loop: it moves the server's listener.
    router.add({"POST", "/api/keys/toggle", "api-keys", "Switch LAN API access on or off",
                [&ctx](const Request& request) {
                    // Only a JSON boolean is taken, so "true" as a string or 1 answers 422.
                    auto body = request.json();
                    if (!body.is_object() || !body.contains("enabled") ||
                        !body["enabled"].is_boolean())
                        throw HttpError(422, "Body must be {\"enabled\": true|false}");
                    ctx.api_access.set_enabled(body["enabled"].get<bool>());
                    // The answer reads the state back after setting it rather than echoing the
                    // request.
                    return Response::json({{"api_enabled", ctx.api_access.enabled()}});
                },
                Execution::main_loop},
               {.description = "Turns LAN API access on (listen on all addresses, keys required "
                               "from other machines) or off (loopback only).",
                .request = schema::object({{"enabled", schema::flag()}}, {"enabled"}),
                .response = schema::object({{"api_enabled", schema::flag()}}, {"api_enabled"})});

    router.add({"GET", "/api/keys", "api-keys", "List API keys (names and dates, never secrets)",
                [&ctx](const Request&) {
                    nlohmann::json keys = nlohmann::json::array();
                    // A fresh store over the shared database is built for each call, and every key
                    // becomes its key_json form.
                    for (const auto& key : security::ApiKeyStore(*ctx.database).list())
                        keys.push_back(key_json(key));
                    return Response::json(keys);
                }},
               {.description = "The stored keys without their secrets, which are kept only as "
                               "salted hashes.",
                .response = schema::array(key_schema())});

    router.add({"POST", "/api/keys", "api-keys", "Create an API key; its secret is shown only here",
                [&ctx](const Request& request) {
                    auto body = request.json();
                    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
                        throw HttpError(422, "Body must be {\"name\": \"...\"}");
                    try {
                        // The name is trimmed first, so " cam" and "cam" are the same name to the
                        // store, and whatever create throws for a bad name becomes 422.
                        auto created = security::ApiKeyStore(*ctx.database)
                                           .create(trimmed(body["name"].get<std::string>()));
                        auto answer = key_json(created.info);
                        // The secret is added only to this answer; key_json never carries it.
                        answer["api_key"] = created.secret;
                        return Response::json(answer, 201);
                    } catch (const std::invalid_argument& error) {
                        throw HttpError(422, error.what());
                    } catch (const security::KeyNameTaken& error) {
                        // A name already in use answers 409.
                        throw HttpError(409, error.what());
                    }
                }},
               {.description = "Creates a key and answers its secret (`api_key`) once; it cannot "
                               "be read again.",
                .request = schema::object({{"name", schema::text("A unique name")}}, {"name"}),
                .response =
                    [] {
                        // Copies the key schema and adds api_key to its properties. The required
                        // list is left as key_schema set it.
                        auto created = key_schema();
                        created["properties"]["api_key"] =
                            schema::text("The secret, shown only now");
                        return created;
                    }(),
                .status = 201,
                .errors = {{409, "A key with that name exists"}}});

    router.add({"DELETE", "/api/keys/id/{id}", "api-keys", "Delete an API key by id",
                [&ctx](const Request& request) {
                    // The id comes from the path segment after /id/, and the 404 message names it.
                    const auto& id = request.param("id");
                    return deleted_or_404(security::ApiKeyStore(*ctx.database).remove_by_id(id),
                                          "with id '" + id + "'");
                }},
               {.description = "Deletes one key; requests using it are refused from then on.",
                .path = {{"id", "The key's id"}},
                .response = deleted_schema()});

    router.add({"DELETE", "/api/keys/{name}", "api-keys", "Delete an API key by name",
                [&ctx](const Request& request) {
                    // The name is taken from the path as it stands, without the trimming that
                    // create applies.
                    const auto& name = request.param("name");
                    return deleted_or_404(security::ApiKeyStore(*ctx.database).remove_by_name(name),
                                          "named '" + name + "'");
                }},
               {.description = "Deletes one key by its name.",
                .path = {{"name", "The key's name"}},
                .response = deleted_schema()});
}

} // namespace qx::api
