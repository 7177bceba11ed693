/*
 * Serves the assistant's settings as one JSON object stored under a single settings key, with
 * secret fields passed through stash_secrets and the secret store. Reading goes through
 * stored_settings, which writes the object back whenever stash_secrets changes it. Writing reads
 * the current object the same way, passes the update's secret fields through stash_secrets,
 * applies the update as a JSON merge patch and stores the result. Both reading and writing happen
 * inside one database transaction.
 */
#include "api/ai_settings.h"

#include "server/schema.h"
#include "store/secret_fields.h"
#include "store/secret_store.h"
#include "store/settings.h"

namespace qx::api {
namespace {

using http::HttpError;
using http::Request;
using http::Response;

constexpr const char* ai_settings_key = "ai_settings";
// Both routes pass this same prefix to stash_secrets, so their entries in the secret store line
// up.
constexpr const char* secret_prefix = "ai_settings.";

// The stored settings, secrets masked. Values stored in the clear by an older version are
// moved to the secret store on the way.
nlohmann::json stored_settings(store::Settings& settings, store::SecretStore& secrets) {
    auto value = settings.get(ai_settings_key);
    // A missing value, or one that is not an object, reads as empty settings. The next PUT then
    // replaces it with whatever the merge yields.
    if (!value || !value->is_object()) return nlohmann::json::object();
    // The object is written back only when stash_secrets reports a change, so later reads leave
    // the database untouched.
    if (store::stash_secrets(*value, secrets, secret_prefix, false))
        settings.set(ai_settings_key, *value);
    return *value;
}

// The settings are the assistant's own (provider, model, base_url, api_key and whatever a
// provider needs): named by the client, so the members are free-form; secrets are masked.
schema::Schema settings_object(const std::string& description) {
    return schema::map_of(
        schema::any_value("A setting's value; keys, tokens and passwords read as \"********\""),
        description);
}

} // namespace

void register_ai_settings_routes(server::Router& router, app::Context& ctx) {
    // Opened once, at registration. Both handlers hold the shared pointer, which keeps the store
    // alive after this function returns.
    std::shared_ptr<store::SecretStore> secrets = store::open_secret_store(ctx.config.data_dir);
    router.add(
        {"GET", "/api/ai/settings", "ai", "Read the AI assistant settings (secret fields masked)",
         [&ctx, secrets](const Request&) {
             store::Settings settings(*ctx.database);
             // Runs in a transaction because stored_settings may write to the database while
             // reading.
             return Response::json(
                 ctx.database->transaction([&] { return stored_settings(settings, *secrets); }));
         }},
        {.description = "The stored settings of the AI assistant (provider, model and the like) "
                        "as one object; keys, tokens and passwords read as \"********\".",
         .response = settings_object("The stored settings")});

    router.add({"PUT", "/api/ai/settings", "ai",
                "Update AI assistant settings (fields given replace stored ones; null removes; "
                "a masked secret stays as it is)",
                [&ctx, secrets](const Request& request) {
                    auto update = request.json();
                    if (!update.is_object()) throw HttpError(422, "Body must be a JSON object");
                    store::Settings settings(*ctx.database);
                    auto merged = ctx.database->transaction([&] {
                        auto current = stored_settings(settings, *secrets);
                        // The update's secret fields go through stash_secrets before the merge,
                        // the same step that the read path applies to stored values.
                        store::stash_secrets(update, *secrets, secret_prefix, true);
                        // Merge patch: a null removes the key, an object merges recursively, and
                        // any other value replaces the old one. For example, {model: a, base_url:
                        // b} patched with {base_url: null} leaves {model: a}.
                        current.merge_patch(update);
                        settings.set(ai_settings_key, current);
                        return current;
                    });
                    return Response::json(merged);
                }},
               {.description = "Merges the given fields into the stored settings (JSON merge "
                               "patch: a null removes a field) and answers the result.",
                .request = settings_object("Fields to set; null removes one"),
                .response = settings_object("The settings after the change")});
}

} // namespace qx::api
