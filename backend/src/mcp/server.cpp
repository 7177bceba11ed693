/*
 * Implements the MCP endpoint over JSON-RPC 2.0. handle parses each POST body and rejects
 * malformed messages. It answers initialize by opening a session and sends every other request
 * through check_session before it dispatches ping, tools/list, tools/call or a resources method.
 * Tool calls are first checked against the tool's input schema. A tool that has a consent text
 * goes to the ConsentBroker, and the broker's callback later either runs the tool or answers the
 * refusal, so done can be called after handle has returned. m_mutex guards the sessions and their
 * use counter, and m_escape_mutex guards the cache of escaped answers. Tool outcomes go to the
 * call log with their detail redacted.
 */
#include "mcp/server.h"

#include "mcp/argument_check.h"

#include <algorithm>
#include <array>

#include <spdlog/spdlog.h>

#include "deploy/records.h"
#include "security/key_crypto.h"
#include "security/redact.h"
#include "server/http.h"

namespace qx::mcp {
namespace {

using nlohmann::json;

// The protocol revisions accepted in version negotiation and in the MCP-Protocol-Version header.
// is_supported_version matches them exactly, as whole strings.
constexpr std::array<const char*, 3> kVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
// Once this many sessions exist, initialize evicts the least recently used one before adding a new
// one.
constexpr std::size_t kMaxSessions = 256;

// JSON-RPC error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
// Used only for resources/read failures. A failed resources/list answers kInvalidParams instead.
constexpr int kResourceNotFound = -32002;

// Serialises with invalid UTF-8 replaced instead of throwing, so bad bytes in tool output or files
// cannot make the dump fail.
Reply json_reply(const json& message, int status = 200) {
    return {status, message.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

// Errors default to HTTP 200, like JSON-RPC results. Only transport-level rejections pass 400 or
// 404.
Reply error_reply(const json& id, int code, const std::string& message, int status = 200) {
    return json_reply(
        {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}},
        status);
}

Reply result_reply(const json& id, const json& result) {
    return json_reply({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

// Produces the quoted and escaped JSON string literal for text, ready to splice into tool_reply's
// hand-built body.
std::string escaped_text(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A tool's answer, built as text: the list of 1,000 solutions is half a megabyte, and
// going through a JSON document only to print it again would cost more than the call.
Reply tool_reply(const json& id, const std::string& escaped, bool is_error) {
    // The id is dumped as JSON, so a string id keeps its quotes and an integer stays bare. handle
    // lets only these two kinds reach this point.
    std::string body = R"({"jsonrpc":"2.0","id":)";
    body += id.dump();
    body += R"(,"result":{"content":[{"type":"text","text":)";
    body += escaped;
    body += R"(}],"isError":)";
    body += is_error ? "true" : "false";
    body += "}}";
    return {200, std::move(body), {}};
}

// Gives the text for a refused call. allowed yields empty text because the allowed path runs the
// tool and never uses this text.
std::string decision_text(Decision decision) {
    switch (decision) {
    case Decision::denied:
        return "The user denied this action in the app.";
    case Decision::timed_out:
        return "The user did not answer the confirmation in the app within 2 minutes; the "
               "action was not carried out.";
    case Decision::allowed:
        break;
    }
    return "";
}

} // namespace

bool is_supported_version(const std::string& version) {
    return std::find(kVersions.begin(), kVersions.end(), version) != kVersions.end();
}

// m_by_name holds pointers into m_tools, so the vector must not change after construction. When
// two tools share a name, the later one wins the lookup.
Server::Server(std::vector<Tool> tools, std::shared_ptr<ConsentBroker> consents,
               std::shared_ptr<CallLog> log, std::shared_ptr<SolutionDocuments> documents)
    : m_tools(std::move(tools)), m_consents(std::move(consents)), m_log(std::move(log)),
      m_documents(std::move(documents)) {
    for (const auto& tool : m_tools)
        m_by_name[tool.name] = &tool;
}

std::optional<std::string> Server::handle(const Post& post, std::function<void(Reply)> done) {
    auto message = json::parse(post.body, nullptr, false);
    if (message.is_discarded())
        return done(error_reply(nullptr, kParseError, "The body is not valid JSON", 400)),
               std::nullopt;
    if (message.is_array())
        return done(error_reply(nullptr, kInvalidRequest,
                                "Batches are not supported by protocol version " +
                                    std::string(protocol_version),
                                400)),
               std::nullopt;
    if (!message.is_object() || message.value("jsonrpc", "") != "2.0")
        return done(error_reply(nullptr, kInvalidRequest, "Not a JSON-RPC 2.0 message", 400)),
               std::nullopt;
    // Notifications and responses need no answer.
    if (!message.contains("id") || !message.contains("method") || !message["method"].is_string())
        return done(Reply{202, "", {}}), std::nullopt;
    // An id that is null, fractional or an object is refused with a null id in the error, since
    // only string or integer ids are echoed back.
    const auto id = message["id"];
    if (!id.is_string() && !id.is_number_integer())
        return done(error_reply(nullptr, kInvalidRequest, "The id must be a string or integer",
                                400)),
               std::nullopt;
    const auto method = message["method"].get<std::string>();
    if (method == "initialize") return done(initialize(message)), std::nullopt;

    // check_session fills call.client with the session's client name, which then labels consent
    // requests and call-log entries.
    Call call{id, ""};
    if (auto refusal = check_session(post, call.client)) return done(*refusal), std::nullopt;
    const auto params = message.value("params", json::object());
    if (method == "ping") return done(result_reply(id, json::object())), std::nullopt;
    if (method == "tools/list") return done(result_reply(id, list_tools())), std::nullopt;
    // This is the only path that can return an id: call_tool hands done over to a consent request
    // when the tool needs the user's answer.
    if (method == "tools/call") return call_tool(call, params, done);
    // Resource methods exist only when SolutionDocuments were given. Otherwise they fall through
    // to Unknown method.
    if (m_documents && method.starts_with("resources/"))
        return done(resources(call, method, params)), std::nullopt;
    done(error_reply(id, kMethodNotFound, "Unknown method \"" + method + "\""));
    return std::nullopt;
}

bool Server::end_session(const std::string& session_id) {
    std::lock_guard lock(m_mutex);
    return m_sessions.erase(session_id) > 0;
}

// A supported protocolVersion is echoed back, and anything else, including none, gets
// protocol_version. For example, asking for 2024-11-05 keeps that revision, while an unknown
// revision receives 2025-06-18.
Reply Server::initialize(const json& message) {
    const auto params = message.value("params", json::object());
    if (!params.is_object())
        return error_reply(message["id"], kInvalidParams, "initialize needs params");
    // The client's version when we speak it, else ours (the client then decides).
    auto asked = params.value("protocolVersion", "");
    auto version = is_supported_version(asked) ? asked : std::string(protocol_version);
    auto client = params.value("clientInfo", json::object()).value("name", "unnamed client");
    auto id = security::random_hex(16);
    {
        std::lock_guard lock(m_mutex);
        // Eviction picks the smallest last_used, which is the session touched longest ago, because
        // initialize and check_session each stamp a session with the next value of m_uses.
        if (m_sessions.size() >= kMaxSessions) {
            auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(),
                                           [](const auto& a, const auto& b) {
                                               return a.second.last_used < b.second.last_used;
                                           });
            m_sessions.erase(oldest);
        }
        // The client name is cut to 100 characters before it is stored, which bounds what reaches
        // consent prompts and the call log.
        m_sessions[id] = {client.substr(0, 100), version, ++m_uses};
    }
    json capabilities = {{"tools", {{"listChanged", false}}}};
    if (m_documents) capabilities["resources"] = {{"listChanged", false}};
    auto reply = result_reply(
        message["id"],
        {{"protocolVersion", version},
         {"capabilities", capabilities},
         {"serverInfo", {{"name", "quorvex"}, {"title", "Orvanta Solution"}, {"version", "1.0"}}},
         {"instructions",
          "Browse the solutions catalogue, read deploy guides, start deployments and follow "
          "their logs. Deploying and deleting wait until the user allows them in the app. "
          "The ui_* tools steer the app window the user is looking at."}});
    reply.headers["Mcp-Session-Id"] = id;
    return reply;
}

// Refuses a missing session header with 400, a listed but unsupported protocol version with 400,
// and an unknown session with 404. A request without MCP-Protocol-Version is accepted. On success
// it stamps last_used and copies out the client name, both under the lock.
std::optional<Reply> Server::check_session(const Post& post, std::string& client) {
    if (!post.session_id)
        return error_reply(nullptr, kInvalidRequest,
                           "Missing Mcp-Session-Id header: send initialize first", 400);
    if (post.protocol_version && !is_supported_version(*post.protocol_version))
        return error_reply(nullptr, kInvalidRequest,
                           "Unsupported MCP-Protocol-Version " + *post.protocol_version, 400);
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(*post.session_id);
    // 404 tells the client to start a new session.
    if (found == m_sessions.end())
        return error_reply(nullptr, kInvalidRequest, "Unknown or expired MCP session", 404);
    found->second.last_used = ++m_uses;
    client = found->second.client;
    return std::nullopt;
}

// destructiveHint is true exactly when the tool has a consent function, so it marks the tools
// whose calls wait for the user.
json Server::list_tools() const {
    auto list = json::array();
    for (const auto& tool : m_tools)
        list.push_back({{"name", tool.name},
                        {"title", tool.title},
                        {"description", tool.description},
                        {"inputSchema", tool.input_schema},
                        {"annotations",
                         {{"title", tool.title},
                          {"readOnlyHint", tool.read_only},
                          {"destructiveHint", static_cast<bool>(tool.consent)}}}});
    return {{"tools", list}};
}

std::optional<std::string> Server::call_tool(const Call& call, const json& params,
                                             std::function<void(Reply)>& done) {
    // A call with a missing or non-string name is answered without a call-log entry.
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        done(error_reply(call.id, kInvalidParams, "tools/call needs the tool's name"));
        return std::nullopt;
    }
    const auto name = params["name"].get<std::string>();
    auto arguments = params.value("arguments", json::object());
    auto found = m_by_name.find(name);
    if (found == m_by_name.end()) {
        record(call, name, arguments, "error", "unknown tool");
        done(error_reply(call.id, kInvalidParams, "Unknown tool \"" + name + "\""));
        return std::nullopt;
    }
    const Tool& tool = *found->second;
    // Arguments that fail the tool's schema are logged and answered as invalid params before any
    // consent is asked.
    if (auto problem = check_arguments(arguments, tool.input_schema)) {
        record(call, name, arguments, "error", *problem);
        done(error_reply(call.id, kInvalidParams,
                         "Invalid arguments for " + name + ": " + *problem));
        return std::nullopt;
    }
    // A tool without a consent function, or one whose function returns an empty action, runs at
    // once on the calling thread.
    ConsentText consent;
    if (tool.consent) consent = tool.consent(arguments);
    if (consent.action.empty()) {
        done(run_tool(call, tool, arguments));
        return std::nullopt;
    }
    // The callback holds call, arguments and done by value, but holds the tool by reference into
    // m_tools, so the server must outlive pending consent requests. done is moved out of the
    // caller's function, which leaves that function empty afterwards. On allowed the tool runs; on
    // denied or timed out the refusal is logged and answered as an error result.
    return m_consents->ask(
        {call.client, tool.name, consent.action, consent.target},
        [this, call, &tool, arguments, done = std::move(done)](Decision decision) {
            if (decision == Decision::allowed) return done(run_tool(call, tool, arguments));
            const auto text = decision_text(decision);
            record(call, tool.name, arguments, decision == Decision::denied ? "denied" : "timeout",
                   text);
            done(tool_reply(call.id, escaped_text(text), true));
        });
}

// templates/list cannot fail, so it is answered before the try block. list and read throw on bad
// input, and the catch turns that into an error answer.
Reply Server::resources(const Call& call, const std::string& method, const json& params) {
    if (method == "resources/templates/list")
        return result_reply(call.id, m_documents->templates());
    // Reads a string parameter. It yields empty text when params is not an object or the value is
    // missing or not a string, and list treats an empty cursor as the first page.
    const auto text = [&](const char* name) {
        return params.is_object() && params.contains(name) && params[name].is_string()
                   ? params[name].get<std::string>()
                   : std::string();
    };
    try {
        if (method == "resources/list")
            return result_reply(call.id, m_documents->list(text("cursor")));
        if (method == "resources/read") {
            auto contents = m_documents->read(text("uri"));
            // Only reads reach the call log; listing is never recorded.
            record(call, method, params, "ok");
            return result_reply(call.id, contents);
        }
    } catch (const std::exception& error) {
        // Unknown documents, files gone from the disk, bad cursors: nothing to read.
        if (method == "resources/read") record(call, method, params, "error", error.what());
        return error_reply(call.id, method == "resources/read" ? kResourceNotFound : kInvalidParams,
                           error.what());
    }
    // Reached for any other resources/ method, for example resources/subscribe.
    return error_reply(call.id, kMethodNotFound, "Unknown method \"" + method + "\"");
}

// Failures become a tool result with isError set, not a JSON-RPC error. ToolError and HttpError
// messages reach the client as written. Any other exception is logged redacted, and the client
// sees only a generic text.
Reply Server::run_tool(const Call& call, const Tool& tool, const json& arguments) {
    try {
        auto answer = tool.run(arguments);
        record(call, tool.name, arguments, "ok");
        // escaped may return a cached escaped form that earlier calls share.
        return tool_reply(call.id, *escaped(answer), false);
    } catch (const ToolError& error) {
        record(call, tool.name, arguments, "error", error.what());
        return tool_reply(call.id, escaped_text(error.what()), true);
    } catch (const http::HttpError& error) {
        record(call, tool.name, arguments, "error", error.what());
        return tool_reply(call.id, escaped_text(error.what()), true);
    } catch (const std::exception& error) {
        spdlog::error("MCP tool {} failed: {}", tool.name, security::redact_text(error.what()));
        record(call, tool.name, arguments, "error", "internal error");
        return tool_reply(call.id, escaped_text("The tool failed with an internal error"), true);
    }
}

// Escaping half a megabyte takes longer than the rest of the call: the escaped form of a
// shared answer is kept while its source lives (the catalogue list until it changes).
std::shared_ptr<const std::string> Server::escaped(const ToolText& answer) {
    // Caching applies only to answers of 64 KiB or more whose text is also held elsewhere
    // (use_count of 2 or more). That other holder keeps the weak pointer alive, so later calls can
    // match it.
    constexpr std::size_t kWorthKeeping = 64 * 1024;
    if (answer.text->size() < kWorthKeeping || answer.text.use_count() < 2)
        return std::make_shared<const std::string>(escaped_text(*answer.text));
    std::lock_guard lock(m_escape_mutex);
    // Matching is by pointer identity: equal text in a different string object is escaped again.
    for (const auto& kept : m_escaped)
        if (kept.source.lock() == answer.text) return kept.escaped;
    // Entries whose source is gone are dropped before anything is added. At most 8 entries are
    // kept, and once 8 live entries exist, new forms are returned without being cached.
    std::erase_if(m_escaped, [](const auto& kept) { return kept.source.expired(); });
    auto made = std::make_shared<const std::string>(escaped_text(*answer.text));
    if (m_escaped.size() < 8) m_escaped.push_back({answer.text, made});
    return made;
}

// The detail passes through redact_text before it is logged, and the time is stamped here in UTC.
void Server::record(const Call& call, const std::string& tool, const json& arguments,
                    const std::string& outcome, const std::string& detail) {
    m_log->add(
        {deploy::utc_now(), call.client, tool, arguments, outcome, security::redact_text(detail)});
}

} // namespace qx::mcp
