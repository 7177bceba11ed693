#include "api/ai_settings.h"

#include "server/schema.h"
#include "store/settings.h"

namespace qx::api {
namespace {

using http::HttpError;
using http::Request;
using http::Response;

constexpr const char* ai_settings_key = "ai_settings";

nlohmann::json stored_settings(store::Settings& settings) {
    auto value = settings.get(ai_settings_key);
    return value && value->is_object() ? *value : nlohmann::json::object();
}

} // namespace

void register_ai_settings_routes(server::Router& router, app::Context& ctx) {
    router.add({"GET", "/api/ai/settings", "ai", "Read the AI assistant settings",
                [&ctx](const Request&) {
                    store::Settings settings(*ctx.database);
                    return Response::json(stored_settings(settings));
                }},
               {.description =
                    "The stored settings of the AI assistant (provider, model and the like) "
                    "as one object.",
                .response = schema::any_object("The stored settings")});

    router.add({"PUT", "/api/ai/settings", "ai",
                "Update AI assistant settings (fields given replace stored ones; null removes)",
                [&ctx](const Request& request) {
                    auto update = request.json();
                    if (!update.is_object()) throw HttpError(422, "Body must be a JSON object");
                    store::Settings settings(*ctx.database);
                    auto merged = ctx.database->transaction([&] {
                        auto current = stored_settings(settings);
                        current.merge_patch(update);
                        settings.set(ai_settings_key, current);
                        return current;
                    });
                    return Response::json(merged);
                }},
               {.description = "Merges the given fields into the stored settings (JSON merge "
                               "patch: a null removes a field) and answers the result.",
                .request = schema::any_object("Fields to set; null removes one"),
                .response = schema::any_object("The settings after the change")});
}

} // namespace qx::api
