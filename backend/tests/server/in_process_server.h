// A quorvex server inside the test process, on the test thread's main loop, with a few
// routes that exercise the server itself (worker jobs, errors, bodies, WebSockets).
#pragma once

#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <atomic>
#include <future>
#include <thread>

#include "server/server.h"
#include "server/websocket_stream.h"
#include "support/service_process.h"

namespace qx::testing {

using namespace std::chrono_literals;
using qx::http::Execution;
using qx::http::Request;
using qx::http::Response;

// A server on the default main context of the test thread; `call` runs a blocking client
// on another thread while this thread iterates the loop.
class InProcessServer : public ::testing::Test {
protected:
    // Builds the server's configuration on a free port with a temporary data directory. The idle
    // timeout of 2 s and head timeout of 1 s are short, so tests that wait for the server to drop
    // silent or unfinished connections finish well inside the 10 s that call allows.
    void SetUp() override {
        qx::app::Config config;
        config.port = qx::testing::free_port();
        config.data_dir = data.path();
        config.frontend_dir = data.path() / "ui";
        config.idle_timeout = 2s;
        config.header_timeout = 1s;
        ctx = std::make_unique<qx::app::Context>(config);

        // Sleeps 300 ms and only then increments slow_done, so a test can tell whether the handler
        // ran to completion.
        router.add({"GET", "/api/slow", "t", "slow", [this](const Request&) {
                        std::this_thread::sleep_for(300ms);
                        ++slow_done;
                        return Response::json({{"slow", true}});
                    }});
        // Throws an exception that is not an HttpError, for tests about how such failures reach
        // the client.
        router.add({"GET", "/api/boom", "t", "throws", [](const Request&) -> Response {
                        throw std::runtime_error("database exploded password=hunter2");
                    }});
        // Runs on the main loop and always ends with HttpError 418. Connection tests use it as a
        // cheap request whose status, 418, is known in advance.
        router.add(
            {"GET", "/api/teapot", "t", "http error",
             [](const Request&) -> Response { throw qx::http::HttpError(418, "short and stout"); },
             Execution::main_loop});
        // Answers with the path parameter, the parsed JSON body and the lang query value, which is
        // an empty string when lang is absent.
        router.add({"POST", "/api/echo/{name}", "t", "echo", [](const Request& request) {
                        return Response::json({{"name", request.param("name")},
                                               {"body", request.json()},
                                               {"lang", request.query_value("lang").value_or("")}});
                    }});
        // Declared as a multipart body run on a worker. Each file's content is read whole up to 1
        // << 20 = 1048576 bytes.
        router.add(
            {"POST", "/api/upload", "t", "multipart",
             [](const Request& request) {
                 nlohmann::json files = nlohmann::json::array();
                 for (const auto& file : request.files())
                     files.push_back({file.field, file.filename, file.content_type,
                                      file.content.read_all(1 << 20)});
                 return Response::json({{"files", files}, {"fields", request.form_fields()}});
             },
             Execution::worker, qx::http::BodyKind::multipart});
        // The extra reference keeps the connection alive after this handler returns. The "closed"
        // handler drops it, so each connection is released exactly once, when it closes.
        router.add_websocket({"/ws/echo", "t", "echo socket",
                              [](SoupWebsocketConnection* connection, const Request&) {
                                  g_object_ref(connection);
                                  // Sends every incoming message back as text; the message type
                                  // argument is ignored.
                                  g_signal_connect(connection, "message",
                                                   G_CALLBACK(+[](SoupWebsocketConnection* c, gint,
                                                                  GBytes* message, gpointer) {
                                                       soup_websocket_connection_send_message(
                                                           c, SOUP_WEBSOCKET_DATA_TEXT, message);
                                                   }),
                                                   nullptr);
                                  g_signal_connect(connection, "closed",
                                                   G_CALLBACK(+[](SoupWebsocketConnection* c,
                                                                  gpointer) { g_object_unref(c); }),
                                                   nullptr);
                              }});
        // Holding each stream in streams keeps it alive as long as the fixture, so tests can drive
        // or inspect it later.
        router.add_websocket({"/ws/stream", "t", "stream", nullptr,
                              [this](std::shared_ptr<qx::server::WebSocketStream> stream,
                                     const Request&) { streams.push_back(std::move(stream)); }});
        server = std::make_unique<qx::server::Server>(*ctx, router, 2);
        server->start();
    }

    // The server lives on this thread's default main context, so a blocking client here would
    // never be answered. The client therefore runs on another thread while this one iterates the
    // context without blocking, sleeping 1 ms between passes, for at most 10 s. get() returns the
    // client's result or rethrows its exception.
    template <typename Result> Result call(std::function<Result()> client) {
        auto future = std::async(std::launch::async, std::move(client));
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (future.wait_for(0ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
        return future.get();
    }

    // Sends a request with only the target set; every other field keeps HttpRequest's defaults.
    HttpResponse get(const std::string& target) {
        HttpRequest request;
        request.target = target;
        return call<HttpResponse>(
            [&] { return qx::testing::send_request("127.0.0.1", ctx->config.port, request); });
    }

    qx::testing::TempDir data;
    std::unique_ptr<qx::app::Context> ctx;
    qx::server::Router router;
    // Declared after ctx and router, so it is destroyed before the objects it was built from.
    std::unique_ptr<qx::server::Server> server;
    std::atomic<int> slow_done{0};
    // Every stream handed to /ws/stream, kept until the fixture is destroyed.
    std::vector<std::shared_ptr<qx::server::WebSocketStream>> streams;
};

} // namespace qx::testing
