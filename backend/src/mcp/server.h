// The Model Context Protocol endpoint's logic (Streamable HTTP transport, JSON answers,
// JSON-RPC 2.0): sessions, version negotiation, tools/list and tools/call with argument
// checks, the user's confirmation for tools that change things, and the call log.
// Transport details (the HTTP route, the held-open answer) are the caller's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/call_log.h"
#include "mcp/consent_broker.h"
#include "mcp/solution_documents.h"
#include "mcp/tool.h"

namespace qx::mcp {

// The protocol revision this server implements, and the earlier ones it also speaks.
inline constexpr const char* protocol_version = "2025-06-18";
bool is_supported_version(const std::string& version);

struct Reply {
    int status = 200;
    std::string body; // empty: 202 Accepted without a body
    std::map<std::string, std::string> headers;
};

struct Post {
    std::string body;
    std::optional<std::string> session_id;       // Mcp-Session-Id
    std::optional<std::string> protocol_version; // MCP-Protocol-Version
};

class Server {
public:
    // `documents` may be null: the server then offers no resources.
    Server(std::vector<Tool> tools, std::shared_ptr<ConsentBroker> consents,
           std::shared_ptr<CallLog> log, std::shared_ptr<SolutionDocuments> documents = nullptr);

    // Handles one POST. `done` receives the answer: before this returns for most messages,
    // later for a tool call that waits for the user; then the id of the waiting request is
    // returned (to drop it when the client goes away).
    std::optional<std::string> handle(const Post& post, std::function<void(Reply)> done);
    // DELETE: ends a session; false when there is none.
    bool end_session(const std::string& session_id);

    const std::vector<Tool>& tools() const noexcept { return m_tools; }

private:
    struct Session {
        std::string client;
        std::string version;
        std::uint64_t last_used = 0;
    };
    struct Call {
        nlohmann::json id;
        std::string client;
    };
    Reply initialize(const nlohmann::json& message);
    std::optional<Reply> check_session(const Post& post, std::string& client);
    nlohmann::json list_tools() const;
    std::optional<std::string> call_tool(const Call& call, const nlohmann::json& params,
                                         std::function<void(Reply)>& done);
    Reply resources(const Call& call, const std::string& method, const nlohmann::json& params);
    Reply run_tool(const Call& call, const Tool& tool, const nlohmann::json& arguments);
    std::shared_ptr<const std::string> escaped(const ToolText& answer);
    void record(const Call& call, const std::string& tool, const nlohmann::json& arguments,
                const std::string& outcome, const std::string& detail = "");

    std::vector<Tool> m_tools;
    std::map<std::string, const Tool*> m_by_name;
    std::shared_ptr<ConsentBroker> m_consents;
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<SolutionDocuments> m_documents;
    std::mutex m_mutex; // guards the sessions
    std::map<std::string, Session> m_sessions;
    std::uint64_t m_uses = 0;
    struct Escaped {
        std::weak_ptr<const std::string> source;
        std::shared_ptr<const std::string> escaped;
    };
    std::mutex m_escape_mutex; // guards m_escaped
    std::vector<Escaped> m_escaped;
};

} // namespace qx::mcp
