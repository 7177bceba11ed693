/*
 * Wires an MCP server into the router and gives the app its view of that server.
 * register_mcp_routes builds the tools from four groups, one consent broker, one call log and a
 * document source over the solution store, and hands them all to a single mcp::Server. POST /mcp
 * passes each message to the server together with a reply callback. PendingAnswer then sends the
 * reply either as an ordinary response or later, through a held-open stream, when a tool call
 * waits for the user. The confirmation routes list and answer those waits through the same broker,
 * and the activity route reads the same log.
 */
#include "api/mcp.h"

#include <mutex>
#include <optional>
#include <utility>

#include "api/solutions.h"
#include "mcp/server.h"
#include "server/schema.h"
#include "server/streamed_response.h"

namespace qx::api {
namespace {

using nlohmann::json;

// The answer to a POST. Most replies come while the handler runs and are answered as
// usual; a tool call that waits for the user gets a held-open answer whose body goes out
// when the decision comes (whichever comes second, the writer or the reply, sends it).
class PendingAnswer {
public:
    // Before take_now, the whole reply is kept for the handler to return directly. After it, only
    // the body is kept, so a held reply's status and headers are dropped. The body is sent at once
    // if the writer is already attached; otherwise attach sends it.
    void reply(mcp::Reply reply) {
        std::unique_lock lock(m_mutex);
        if (!m_held) {
            m_now = std::move(reply);
            return;
        }
        m_body = std::move(reply.body);
        if (m_writer) send(lock);
    }
    // Called once the handler is done: the reply given by then, or nothing (held from now).
    std::optional<mcp::Reply> take_now() {
        std::lock_guard lock(m_mutex);
        // m_held is set under the same lock that reply() takes. A reply racing with this call
        // therefore lands either in m_now, which is returned here, or in m_body, which the stream
        // sends; it is never lost.
        m_held = true;
        return std::exchange(m_now, std::nullopt);
    }
    // Whichever comes second, attach or a held reply, calls send. Because send moves the writer
    // away, a later reply has no writer to send through.
    void attach(std::shared_ptr<server::StreamedResponse> writer) {
        std::unique_lock lock(m_mutex);
        m_writer = std::move(writer);
        if (m_body) send(lock);
    }

private:
    // Precondition: both m_writer and m_body are set. Both are moved out while the lock is held,
    // so a second call cannot send the same body. The lock is released before writing, so a slow
    // client does not block reply or attach.
    void send(std::unique_lock<std::mutex>& lock) {
        auto writer = std::move(m_writer);
        auto body = std::move(*m_body);
        m_body.reset();
        lock.unlock();
        writer->write(body);
        writer->finish();
    }
    std::mutex m_mutex;
    bool m_held = false;
    std::optional<mcp::Reply> m_now;
    std::shared_ptr<server::StreamedResponse> m_writer;
    std::optional<std::string> m_body;
};

// Returns a copy of the header found under exactly the given name, or nullopt if there is none.
std::optional<std::string> header(const http::Request& request, const char* name) {
    auto found = request.headers.find(name);
    if (found == request.headers.end()) return std::nullopt;
    return found->second;
}

// An empty body means the message needed no answer, such as a notification. The transport
// acknowledges it with 202 whatever status the server set; for example, a Reply with status 200
// and an empty body becomes 202.
http::Response to_response(mcp::Reply reply) {
    http::Response response;
    response.status = reply.body.empty() ? 202 : reply.status;
    response.body = std::move(reply.body);
    response.headers = std::move(reply.headers);
    return response;
}

// Every group builder receives the same Services bundle. Their tools are concatenated in order:
// catalogue, device, deployment, then ui.
std::vector<mcp::Tool> all_tools(app::Context& ctx,
                                 std::shared_ptr<ai_bridge::SessionQueues> sessions) {
    mcp::Services services{ctx, std::move(sessions)};
    std::vector<mcp::Tool> tools;
    for (auto group :
         {mcp::catalogue_tools, mcp::device_tools, mcp::deployment_tools, mcp::ui_tools})
        for (auto& tool : group(services))
            tools.push_back(std::move(tool));
    return tools;
}

void add_protocol_routes(server::Router& router, std::shared_ptr<mcp::Server> server,
                         std::shared_ptr<mcp::ConsentBroker> consents) {
    // Runs on a worker thread and takes JSON bodies of at most 1u << 20 = 1,048,576 bytes.
    router.add(
        {"POST", "/mcp", "mcp", "Model Context Protocol: one JSON-RPC message",
         [server, consents](const http::Request& request) {
             // Shared by the reply callback and the streamed body, because either of them may be
             // the last to use it.
             auto answer = std::make_shared<PendingAnswer>();
             // handle returns an id when the call is left waiting for the user. The reply callback
             // may run during handle or later.
             auto waiting =
                 server->handle({request.body, header(request, "mcp-session-id"),
                                 header(request, "mcp-protocol-version")},
                                [answer](mcp::Reply reply) { answer->reply(std::move(reply)); });
             // The server replied during handle, so the answer is an ordinary response. From here
             // on, any reply is held for the stream.
             if (auto now = answer->take_now()) return to_response(std::move(*now));
             // There is no reply yet, so the response is kept open until the reply closes it. id
             // is empty when handle returned none.
             return http::Response::streamed(
                 "application/json", [answer, consents, id = waiting.value_or("")](auto writer) {
                     // A client that gives up takes its request off the user's screen.
                     writer->on_closed([consents, id] { consents->cancel(id); });
                     answer->attach(std::move(writer));
                 });
         },
         http::Execution::worker, http::BodyKind::json, 1u << 20},
        {.description = "The Streamable HTTP transport of the Model Context Protocol (revision " +
                        std::string(mcp::protocol_version) +
                        "), answering with JSON. Start with initialize; send the "
                        "Mcp-Session-Id it answers with every later message.",
         .request = schema::any_object("A JSON-RPC 2.0 request or notification"),
         .response = schema::any_object("A JSON-RPC 2.0 response"),
         .errors = {{202, "A notification or response was accepted"},
                    {404, "Unknown or expired session"}}});
    // A missing header is a malformed request (400). An id the server does not end, including one
    // already ended, gives 404.
    router.add({"DELETE", "/mcp", "mcp", "Model Context Protocol: end a session",
                [server](const http::Request& request) {
                    auto id = header(request, "mcp-session-id");
                    if (!id) throw http::HttpError(400, "Missing Mcp-Session-Id header");
                    if (!server->end_session(*id))
                        throw http::HttpError(404, "Unknown or expired MCP session");
                    return http::Response::json({{"success", true}});
                }},
               {.description = "Ends the session named by the Mcp-Session-Id header.",
                .response = schema::success()});
}

void add_app_routes(server::Router& router, std::shared_ptr<mcp::ConsentBroker> consents,
                    std::shared_ptr<mcp::CallLog> log) {
    // Reads the broker's pending list on the main loop; the app polls this route.
    router.add(
        {"GET", "/api/mcp/confirmations", "mcp", "Assistant actions waiting for the user",
         [consents](const http::Request&) { return http::Response::json(consents->pending()); },
         http::Execution::main_loop},
        {.description = "Tool calls that deploy, delete or change something wait here until the "
                        "user allows or denies them (2 minutes at most). The app polls this.",
         .response = schema::array(
             schema::object({{"id", schema::text()},
                             {"client", schema::text("The assistant, as it introduced itself")},
                             {"tool", schema::text()},
                             {"action", schema::text()},
                             {"target", schema::text()},
                             {"expires_in", schema::integer("Seconds left")}}))});
    router.add(
        {"POST", "/api/mcp/confirmations/{id}", "mcp", "Allow or deny an assistant's action",
         [consents](const http::Request& request) {
             auto body = request.json();
             // Only a real boolean is accepted: {"allow": "yes"} or {"allow": 1} is answered with
             // 422.
             if (!body.is_object() || !body.contains("allow") || !body["allow"].is_boolean())
                 throw http::HttpError(422, "Body must be {\"allow\": true|false}");
             // Allowing runs the action here, on this request's worker.
             if (!consents->answer(request.param("id"), body["allow"].get<bool>()))
                 throw http::HttpError(404, "This request was already answered or has expired");
             // Reached only after answer accepted the decision; an allowed action has run by now.
             return http::Response::json({{"success", true}});
         }},
        {.description = "The user's answer. Allowing carries the action out before answering.",
         .path = {{"id", "The waiting request"}},
         .request = schema::object({{"allow", schema::flag()}}, {"allow"}),
         .response = schema::success(),
         .errors = {{404, "Already answered or expired"}}});
    // Reads the same CallLog the server writes to, on the main loop.
    router.add({"GET", "/api/mcp/activity", "mcp", "The assistants' recent tool calls",
                [log](const http::Request&) { return http::Response::json(log->list()); },
                http::Execution::main_loop},
               {.description = "The most recent tool calls, newest first: time, client, tool, "
                               "arguments (secrets masked) and outcome.",
                .response = schema::array(schema::any_object("time, client, tool, arguments, "
                                                             "outcome and detail"))});
}

} // namespace

void register_mcp_routes(server::Router& router, app::Context& ctx,
                         std::shared_ptr<ai_bridge::SessionQueues> sessions) {
    // Called before ctx.solutions is read below to build SolutionDocuments.
    ensure_solution_store(ctx);
    // The server and the app routes share one broker and one log, so what a tool call waits on or
    // records is exactly what the app lists and answers.
    auto consents = std::make_shared<mcp::ConsentBroker>();
    auto log = std::make_shared<mcp::CallLog>();
    auto documents = std::make_shared<mcp::SolutionDocuments>(ctx.solutions);
    auto server = std::make_shared<mcp::Server>(all_tools(ctx, std::move(sessions)), consents, log,
                                                documents);
    add_protocol_routes(router, server, consents);
    add_app_routes(router, consents, log);
}

} // namespace qx::api
