/*
 * Registers the two main-loop routes a page uses to talk to the assistant bridge; both share one
 * SessionQueues. The activity report checks the session id, a string route of at most 100
 * characters and an object of parameters whose compact JSON is at most 16 KiB, then records them.
 * The commands poll checks the id taken from the path and drains that session's queue into a JSON
 * array.
 */
#include "api/ai_bridge.h"

#include "server/schema.h"

namespace qx::api {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxRoute = 100;
// Measured on the compact dump of params. For example, {"a":1} counts as 7 bytes.
constexpr std::size_t kMaxParams = 16 * 1024;

// Used by both routes, so a malformed id gets a 422 before any session is touched or created.
void require_session_id(const std::string& id) {
    if (!ai_bridge::is_session_id(id))
        throw http::HttpError(422, "session_id must be a UUID such as "
                                   "\"123e4567-e89b-42d3-a456-426614174000\"");
}

} // namespace

void register_ai_bridge_routes(server::Router& router,
                               std::shared_ptr<ai_bridge::SessionQueues> sessions) {
    router.add(
        {"POST", "/api/ai/activity", "ai", "Report where a page of the app is",
         [sessions](const http::Request& request) {
             auto body = request.json();
             if (!body.is_object()) throw http::HttpError(422, "Body must be a JSON object");
             // A missing or non-string session_id becomes an empty string, which then fails the
             // UUID check with the same 422.
             const auto id = body.value("session_id", json()).is_string()
                                 ? body["session_id"].get<std::string>()
                                 : std::string();
             require_session_id(id);
             const auto route = body.value("route", json());
             // A missing route reads as null and is refused along with non-strings. The length
             // counts bytes of the string.
             if (!route.is_string() || route.get<std::string>().size() > kMaxRoute)
                 throw http::HttpError(422, "route must be a route name");
             auto params = body.value("params", json::object());
             // An explicit null is treated like an absent params: both become an empty object. An
             // array or a string is still refused.
             if (params.is_null()) params = json::object();
             if (!params.is_object() || params.dump().size() > kMaxParams)
                 throw http::HttpError(422, "params must be an object of route parameters");
             sessions->report_activity(id, route.get<std::string>(), std::move(params));
             return http::Response::json({{"success", true}});
         },
         http::Execution::main_loop, http::BodyKind::json, 32 * 1024},
        {.description = "Called by the page after every navigation, so an assistant knows "
                        "where the user is. Starts the page's session when it is new.",
         .request = schema::object({{"session_id", schema::text("The page's session (a UUID)")},
                                    {"route", schema::text("The route name")},
                                    {"params", schema::any_object("The route parameters")}},
                                   {"session_id", "route"}),
         .response = schema::success()});
    router.add(
        {"GET", "/api/ai/commands/{session_id}", "ai",
         "Take the commands waiting for a page (each is handed out once)",
         [sessions](const http::Request& request) {
             const auto& id = request.param("session_id");
             require_session_id(id);
             // take_commands creates the session if it is new, so the first poll may come before
             // the first report. An empty queue answers [].
             auto list = json::array();
             for (auto& command : sessions->take_commands(id))
                 list.push_back(std::move(command));
             return http::Response::json(list);
         },
         http::Execution::main_loop},
        {.description = "Polled by the page every 2 seconds while it is visible. The answer "
                        "holds the commands queued for the session since the last poll, "
                        "oldest first; they are removed, so each is carried out once. A "
                        "session that neither polls nor reports for a minute expires.",
         .path = {{"session_id", "The page's session (a UUID)"}},
         .response = schema::array(schema::object(
             {{"command", schema::text()}, {"args", schema::any_object()}}, {"command", "args"}))});
}

} // namespace qx::api
