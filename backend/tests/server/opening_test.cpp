// A server that listens while the service is still opening its storage and building its
// routes: the health probe is answered at once, every other request (bodies and WebSocket
// upgrades too) waits and is then served by the routes that came later, and a failed
// opening refuses what waits, and what comes after, with 503.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "server/server.h"
#include "server/websocket_stream.h"
#include "support/http_client.h"
#include "support/log_stream_client.h"
#include "support/service_process.h"
#include "support/socket_client.h"

namespace {

using namespace std::chrono_literals;
using qx::http::Execution;
using qx::http::Request;
using qx::http::Response;
using qx::testing::HttpRequest;
using qx::testing::HttpResponse;

class Opening : public ::testing::Test {
protected:
    void SetUp() override {
        qx::app::Config config;
        config.port = qx::testing::free_port();
        config.data_dir = data.path();
        config.frontend_dir = data.path() / "ui";
        config.idle_timeout = 5s;
        config.header_timeout = 5s;
        ctx = std::make_unique<qx::app::Context>(config, qx::app::Context::OpenLater{});
        server = std::make_unique<qx::server::Server>(*ctx, router, qx::server::Server::Opening{[] {
            return Response::json({{"status", "ok"}});
        }},
                                                      2);
        server->start();
    }

    std::future<HttpResponse> send(HttpRequest request) {
        return std::async(std::launch::async, [port = ctx->config.port, request] {
            return qx::testing::send_request("127.0.0.1", port, request);
        });
    }
    static HttpRequest get(const std::string& target) {
        HttpRequest request;
        request.target = target;
        return request;
    }
    // Runs the main loop until `future` is ready (or 10 s have passed).
    template <typename Result> Result wait(std::future<Result>& future) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (future.wait_for(0ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
        return future.get();
    }
    static void run_loop_for(std::chrono::milliseconds span) {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
    }

    qx::testing::TempDir data;
    std::unique_ptr<qx::app::Context> ctx;
    qx::server::Router router;
    std::unique_ptr<qx::server::Server> server;
};

TEST_F(Opening, HealthAnswersAtOnceWhileOtherRequestsWaitForTheirRoutes) {
    auto health = send(get("/api/health"));
    EXPECT_EQ(wait(health).status, 200);

    // A body larger than what is read before a route is known, a main-loop route and an
    // upgrade, all before any route exists.
    HttpRequest upload;
    upload.method = "POST";
    upload.target = "/api/echo";
    upload.headers["Content-Type"] = "application/json";
    upload.body = nlohmann::json{{"data", std::string(300 * 1024, 'x')}}.dump();
    auto posted = send(upload);
    auto late = send(get("/api/late"));
    auto socket = std::async(std::launch::async, [port = ctx->config.port] {
        qx::testing::LogStreamClient client(port, "/ws/hello");
        return client.next(5s);
    });
    run_loop_for(300ms);
    EXPECT_EQ(posted.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(late.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(socket.wait_for(0ms), std::future_status::timeout);

    ctx->open();
    router.add(
        {"POST", "/api/echo", "t", "echo", [](const Request& request) {
             return Response::json({{"size", request.json()["data"].get<std::string>().size()}});
         }});
    router.add({"GET", "/api/late", "t", "late",
                [](const Request&) {
                    return Response::json({{"late", true}});
                },
                Execution::main_loop});
    router.add_websocket({"/ws/hello", "t", "hello", nullptr,
                          [](std::shared_ptr<qx::server::WebSocketStream> stream, const Request&) {
                              stream->queue_text(R"({"type":"hello"})");
                              stream->close(1000, "done");
                          }});
    server->opened();

    auto echoed = wait(posted);
    EXPECT_EQ(echoed.status, 200) << echoed.body;
    EXPECT_EQ(echoed.json()["size"], 300 * 1024);
    auto answered = wait(late);
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.json()["late"], true);
    auto greeting = wait(socket);
    ASSERT_TRUE(greeting.has_value());
    EXPECT_EQ((*greeting)["type"], "hello");
}

// The probe while opening goes through the same checks as later: HEAD gets the head alone,
// a foreign page is refused, a body-carrying probe is answered too.
TEST_F(Opening, HealthWhileOpeningIsCheckedAndHeadGetsNoBody) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(ctx->config.port) + "\r\n";
    auto exchange = [&](const std::string& request) {
        return std::async(std::launch::async, [&, request] {
            qx::testing::Client client(ctx->config.port);
            client.send(request);
            std::string answer;
            for (std::string piece; !(piece = client.receive(4096)).empty();)
                answer += piece;
            return answer;
        });
    };
    auto head = exchange("HEAD /api/health HTTP/1.1\r\n" + host + "\r\n");
    auto foreign =
        exchange("GET /api/health HTTP/1.1\r\n" + host + "Origin: http://example.com\r\n\r\n");
    auto wrong_host = exchange("GET /api/health HTTP/1.1\r\nHost: example.com\r\n\r\n");
    auto with_body =
        exchange("GET /api/health HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}");

    auto head_answer = wait(head);
    EXPECT_EQ(head_answer.rfind("HTTP/1.1 200", 0), 0u) << head_answer;
    EXPECT_NE(head_answer.find("Content-Length: 15\r\n"), std::string::npos) << head_answer;
    EXPECT_TRUE(head_answer.ends_with("\r\n\r\n")) << head_answer;
    auto refused = wait(foreign);
    EXPECT_EQ(refused.rfind("HTTP/1.1 403", 0), 0u) << refused;
    EXPECT_NE(refused.find("Cross-origin"), std::string::npos) << refused;
    auto misnamed = wait(wrong_host);
    EXPECT_EQ(misnamed.rfind("HTTP/1.1 4", 0), 0u) << misnamed;
    auto answered = wait(with_body);
    EXPECT_EQ(answered.rfind("HTTP/1.1 200", 0), 0u) << answered;
    EXPECT_TRUE(answered.ends_with(R"({"status":"ok"})")) << answered;
}

// Keeping connections alive is set up once the service is open (it touches the file
// system, which the first health answer does not wait for): from then on a connection
// carries one request after another.
TEST_F(Opening, ConnectionsAreKeptAliveOnceOpen) {
    ctx->open();
    router.add({"GET", "/api/teapot", "t", "teapot", [](const Request&) {
                    return Response::json({{"short", true}});
                }});
    server->opened();
    const std::string teapot =
        "GET /api/teapot HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ctx->config.port) +
        "\r\n\r\n";
    auto answers = std::async(std::launch::async, [&] {
        qx::testing::Client client(ctx->config.port);
        std::vector<std::string> heads;
        for (int i = 0; i < 2; ++i) {
            client.send(teapot);
            heads.push_back(client.head());
            client.receive(std::string(R"({"short":true})").size());
        }
        return heads;
    });
    auto heads = wait(answers);
    ASSERT_EQ(heads.size(), 2u);
    for (const auto& head : heads)
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
}

TEST_F(Opening, AFailedOpeningRefusesWaitingAndLaterRequests) {
    auto waiting = send(get("/api/late"));
    run_loop_for(200ms);
    server->failed_to_open("the database is locked");
    auto refused = wait(waiting);
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("the database is locked"), std::string::npos);
    auto health = send(get("/api/health"));
    EXPECT_EQ(wait(health).status, 503);
}

} // namespace
