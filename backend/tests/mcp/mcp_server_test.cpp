// The MCP endpoint's logic without the HTTP around it: sessions and versions, JSON-RPC
// errors, argument checks, the user's confirmation and the call log.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "mcp/argument_check.h"
#include "mcp/server.h"
#include "security/request_guard.h"
#include "server/schema.h"

namespace {

using nlohmann::json;
using namespace qx::mcp;
using namespace std::chrono_literals;

// Two tools: one that reads, one that needs the user's approval.
std::vector<Tool> sample_tools(int& deployments) {
    // Closed schema with a required text, no consent function; an unlisted argument is therefore
    // refused, as a case below shows.
    Tool echo{"echo",
              "Echo",
              "Answers its text",
              qx::schema::closed(qx::schema::object({{"text", qx::schema::text()}}, {"text"})),
              true,
              nullptr,
              [](const json& args) { return args["text"].get<std::string>(); }};
    Tool deploy{
        "deploy",
        "Deploy",
        "Deploys",
        qx::schema::object({{"solution_id", qx::schema::text()}, {"password", qx::schema::text()}},
                           {"solution_id"}),
        false,
        [](const json& args) {
            // The consent text is built from solution_id only, so the password never reaches the
            // pending list.
            return ConsentText{"Start a deployment", args["solution_id"].get<std::string>()};
        },
        [&deployments](const json&) {
            ++deployments;
            return std::string(R"({"deployment_id":"d1"})");
        }};
    return {echo, deploy};
}

// The reply of a call, waiting for it when it comes later.
struct Replies {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Reply> received;

    std::function<void(Reply)> sink() {
        return [this](Reply reply) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(reply));
            arrived.notify_all();
        };
    }
    Reply wait() {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, 5s, [&] { return !received.empty(); }))
            throw std::runtime_error("no reply came");
        return received.back();
    }
};

class McpServerTest : public ::testing::Test {
protected:
    // The consent timeout defaults to two minutes, long enough that only the dedicated fixture
    // below ever times out.
    McpServerTest(std::chrono::milliseconds consent_timeout = 2min)
        : consents(std::make_shared<ConsentBroker>(consent_timeout)),
          log(std::make_shared<CallLog>()), server(sample_tools(deployments), consents, log) {}

    Reply post(const json& message, std::optional<std::string> session = std::nullopt,
               std::optional<std::string> version = std::nullopt) {
        Replies replies;
        server.handle({message.dump(), session, version}, replies.sink());
        return replies.wait();
    }
    // The client name sent here is what the pending confirmation and the call log report later.
    std::string open_session(const std::string& version = protocol_version) {
        auto reply = post({{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params",
                            {{"protocolVersion", version},
                             {"capabilities", json::object()},
                             {"clientInfo", {{"name", "Test Assistant"}, {"version", "1"}}}}}});
        return reply.headers.at("Mcp-Session-Id");
    }
    static json call(const std::string& tool, const json& arguments) {
        return {{"jsonrpc", "2.0"},
                {"id", 7},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", arguments}}}};
    }

    int deployments = 0;
    std::shared_ptr<ConsentBroker> consents;
    std::shared_ptr<CallLog> log;
    Server server;
};

// The three listed versions are echoed back, while an unknown one is answered with the server's
// own version; each initialize opens a session whose id is 32 characters.
TEST_F(McpServerTest, InitializeNegotiatesTheVersionAndOpensASession) {
    struct Case {
        std::string asked, answered;
    };
    for (const auto& c : std::vector<Case>{{"2025-06-18", "2025-06-18"},
                                           {"2025-03-26", "2025-03-26"},
                                           {"2024-11-05", "2024-11-05"},
                                           {"1999-01-01", protocol_version}}) {
        auto reply = post({{"jsonrpc", "2.0"},
                           {"id", "init"},
                           {"method", "initialize"},
                           {"params", {{"protocolVersion", c.asked}}}});
        auto body = json::parse(reply.body);
        EXPECT_EQ(body["id"], "init");
        EXPECT_EQ(body["result"]["protocolVersion"], c.answered) << c.asked;
        EXPECT_TRUE(body["result"]["capabilities"].contains("tools"));
        EXPECT_EQ(reply.headers.at("Mcp-Session-Id").size(), 32u);
    }
}

TEST_F(McpServerTest, TransportAndProtocolErrors) {
    const auto session = open_session();
    struct Case {
        std::string name, body;
        std::optional<std::string> session, version;
        int status;
        std::optional<int> code;
    };
    const json list = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}};
    // JSON-RPC error codes expected: -32700 for unparsable text, -32600 for batches, missing
    // version field, missing or unknown session and an unsupported version header (HTTP 400 or
    // 404), -32601 as a 200 reply for an unknown method.
    const std::vector<Case> cases = {
        {"not JSON", "{nope", session, {}, 400, -32700},
        {"a batch", "[" + list.dump() + "]", session, {}, 400, -32600},
        {"not JSON-RPC 2.0", R"({"id":1,"method":"ping"})", session, {}, 400, -32600},
        {"no session", list.dump(), {}, {}, 400, -32600},
        {"unknown session", list.dump(), "feedface", {}, 404, -32600},
        {"unsupported version header", list.dump(), session, "2030-01-01", 400, -32600},
        {"unknown method",
         R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})",
         session,
         {},
         200,
         -32601},
        {"a notification",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         session,
         {},
         202,
         {}},
        {"tools/list", list.dump(), session, "2025-06-18", 200, {}},
    };
    for (const auto& c : cases) {
        Replies replies;
        server.handle({c.body, c.session, c.version}, replies.sink());
        auto reply = replies.wait();
        // A notification is answered without a body; any such reply is counted as 202.
        if (reply.body.empty()) reply.status = 202;
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.code) {
            EXPECT_EQ(json::parse(reply.body)["error"]["code"], *c.code) << c.name;
        } else if (!reply.body.empty()) {
            EXPECT_FALSE(json::parse(reply.body).contains("error")) << c.name;
        }
    }
}

// Bad arguments come back as error -32602 with a message naming the path below `arguments`; an
// unknown tool uses the same code.
TEST_F(McpServerTest, ArgumentsAreCheckedAgainstTheToolsSchema) {
    const auto session = open_session();
    struct Case {
        std::string tool;
        json arguments;
        std::string message; // empty: the call runs
    };
    for (const auto& c : std::vector<Case>{
             {"echo", {{"text", "hi"}}, ""},
             {"nope", json::object(), "Unknown tool \"nope\""},
             {"echo", json::object(), "arguments.text: is required"},
             {"echo", {{"text", 5}}, "arguments.text: must be of type string"},
             {"echo", {{"text", "hi"}, {"extra", 1}}, "arguments.extra: is not a known argument"},
             {"echo", json::array(), "arguments: must be of type object"},
         }) {
        auto body = json::parse(post(call(c.tool, c.arguments), session).body);
        if (c.message.empty()) {
            EXPECT_EQ(body["result"]["content"][0]["text"], "hi");
            EXPECT_EQ(body["result"]["isError"], false);
        } else {
            EXPECT_EQ(body["error"]["code"], -32602) << c.arguments;
            EXPECT_NE(body["error"]["message"].get<std::string>().find(c.message),
                      std::string::npos)
                << body;
        }
    }
}

// Refused first, then allowed: `handle` returns a confirmation id and no reply until the user
// answers; an answer counts once, and only the allowed call runs the tool.
TEST_F(McpServerTest, ADeployWaitsForTheUserAndRunsOnlyWhenAllowed) {
    const auto session = open_session();
    for (bool allow : {false, true}) {
        Replies replies;
        auto waiting = server.handle(
            {call("deploy", {{"solution_id", "dash"}, {"password", "hunter2"}}).dump(), session,
             std::nullopt},
            replies.sink());
        ASSERT_TRUE(waiting);
        EXPECT_TRUE(replies.received.empty()) << "answered before the user did";
        auto pending = consents->pending();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0]["client"], "Test Assistant");
        EXPECT_EQ(pending[0]["action"], "Start a deployment");
        EXPECT_EQ(pending[0]["target"], "dash");
        EXPECT_EQ(pending[0].dump().find("hunter2"), std::string::npos);
        ASSERT_TRUE(consents->answer(*waiting, allow));
        EXPECT_FALSE(consents->answer(*waiting, true)) << "answered twice";
        auto result = json::parse(replies.wait().body)["result"];
        EXPECT_EQ(result["isError"], !allow);
        if (!allow) {
            EXPECT_NE(result["content"][0]["text"].get<std::string>().find("denied"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(deployments, 1);
    // The log lists the newest call first, so the allowed call of the second round comes before
    // the refused one; the password is masked as eight asterisks and never appears.
    auto calls = log->list();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["outcome"], "ok");
    EXPECT_EQ(calls[1]["outcome"], "denied");
    EXPECT_EQ(calls[0]["client"], "Test Assistant");
    EXPECT_EQ(calls[0]["arguments"]["password"], "********");
    EXPECT_EQ(calls.dump().find("hunter2"), std::string::npos);
}

class McpConsentTimeout : public McpServerTest {
protected:
    // A 100 ms timeout, far below the five seconds `Replies::wait` allows.
    McpConsentTimeout() : McpServerTest(100ms) {}
};

TEST_F(McpConsentTimeout, AnUnansweredRequestFailsReadably) {
    const auto session = open_session();
    // Nobody answers, so the call ends after the timeout with a readable error, the tool never
    // runs and the pending list is empty again.
    auto reply = post(call("deploy", {{"solution_id", "dash"}}), session);
    auto result = json::parse(reply.body)["result"];
    EXPECT_EQ(result["isError"], true);
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find("did not answer"),
              std::string::npos);
    EXPECT_EQ(deployments, 0);
    EXPECT_TRUE(consents->pending().empty());
    EXPECT_EQ(log->list()[0]["outcome"], "timeout");
}

TEST(McpSecrets, MaskedAtAnyDepth) {
    // Secret keys sit two levels deep and under a key of another spelling; only those values are
    // masked, other values keep their text.
    json arguments = {{"solution_id", "dash"},
                      {"device_connections",
                       {{"edge", {{"host", "10.0.0.2"}, {"password", "pw"}, {"api_key", "k"}}}}},
                      {"values", {{"ssh-pass-edge", "pw2"}}}};
    auto masked = mask_secrets(arguments);
    EXPECT_EQ(masked["device_connections"]["edge"]["host"], "10.0.0.2");
    EXPECT_EQ(masked["device_connections"]["edge"]["password"], "********");
    EXPECT_EQ(masked["device_connections"]["edge"]["api_key"], "********");
    EXPECT_EQ(masked["values"]["ssh-pass-edge"], "********");
}

TEST(McpAccess, TheEndpointNeedsAKeyFromOtherMachinesLikeTheApi) {
    EXPECT_TRUE(qx::security::needs_key("/mcp"));
    EXPECT_TRUE(qx::security::needs_key("/api/mcp/confirmations"));
    // "/mcpx" needs no key, so the key rule does not match by bare prefix.
    EXPECT_FALSE(qx::security::needs_key("/mcpx"));
}

} // namespace
