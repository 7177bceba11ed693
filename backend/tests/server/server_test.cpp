// The server in-process: worker-pool handlers, exceptions, clients that go away, WebSockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "server/in_process_server.h"

namespace {

using namespace std::chrono_literals;
using qx::http::Execution;
using qx::http::Request;
using qx::http::Response;
using qx::testing::HttpRequest;
using qx::testing::HttpResponse;
using qx::testing::InProcessServer;

TEST_F(InProcessServer, WorkerHandlersAnswerAndExceptionsBecomeJsonErrors) {
    auto slow = get("/api/slow");
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.json()["slow"], true);

    // An exception from /api/boom answers 500 with a fixed detail, while /api/teapot's own status
    // and detail text reach the client unchanged.
    auto boom = get("/api/boom");
    EXPECT_EQ(boom.status, 500);
    EXPECT_EQ(boom.json()["detail"], "Internal server error");

    auto teapot = get("/api/teapot");
    EXPECT_EQ(teapot.status, 418);
    EXPECT_EQ(teapot.json()["detail"], "short and stout");

    HttpRequest echo;
    echo.method = "POST";
    // The echo route returns the percent-decoded path parameter, the parsed JSON body and the
    // query value, so "a%20b" comes back as "a b".
    echo.target = "/api/echo/a%20b?lang=zh";
    echo.body = R"({"x": [1, 2]})";
    auto echoed = call<HttpResponse>(
        [&] { return qx::testing::send_request("127.0.0.1", ctx->config.port, echo); });
    nlohmann::json expected = {{"name", "a b"}, {"body", {{"x", {1, 2}}}}, {"lang", "zh"}};
    EXPECT_EQ(echoed.json(), expected);
}

TEST_F(InProcessServer, MultipartBodiesGiveFilesAndFields) {
    HttpRequest upload;
    upload.method = "POST";
    upload.target = "/api/upload";
    upload.headers["Content-Type"] = "multipart/form-data; boundary=XyZ";
    upload.body = "--XyZ\r\n"
                  "Content-Disposition: form-data; name=\"path\"\r\n\r\n"
                  "gallery/a.png\r\n"
                  "--XyZ\r\n"
                  "Content-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                  "Content-Type: image/png\r\n\r\n"
                  "PNG data\r\n"
                  "--XyZ--\r\n";
    auto answer = call<HttpResponse>(
        [&] { return qx::testing::send_request("127.0.0.1", ctx->config.port, upload); });
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto body = answer.json();
    // Each file is reported as an array of field name, file name, content type and data. The CRLF
    // before the next boundary is not part of the data.
    nlohmann::json file = {"file", "a.png", "image/png", "PNG data"};
    EXPECT_EQ(body["files"], nlohmann::json::array({file}));
    EXPECT_EQ(body["fields"]["path"], "gallery/a.png");

    // The same route with a non-multipart content type answers 415.
    upload.headers["Content-Type"] = "application/json";
    upload.body = "{}";
    auto not_multipart = call<HttpResponse>(
        [&] { return qx::testing::send_request("127.0.0.1", ctx->config.port, upload); });
    EXPECT_EQ(not_multipart.status, 415);
}

TEST_F(InProcessServer, ClientLeavingDuringAWorkerJobDoesNotHurtTheServer) {
    call<int>([&] {
        // Send a request to the slow route and hang up before the answer.
        for (int i = 0; i < 3; ++i) {
            // A raw socket lets the test close the connection while the slow job is still pending,
            // three times in a row.
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(ctx->config.port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            std::string text =
                "GET /api/slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ctx->config.port) +
                "\r\n\r\n";
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            // The pause gives the server time to read the request before the socket closes.
            std::this_thread::sleep_for(20ms);
            ::close(fd);
        }
        // Waits until slow_done reaches 3, one for each abandoned request to the slow route.
        while (slow_done < 3)
            std::this_thread::sleep_for(10ms);
        return 0;
    });
    // The main context gets a few turns to handle the finished jobs of the closed connections
    // before the server is asked for a normal answer.
    for (int i = 0; i < 20; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(get("/api/teapot").status, 418);
}

struct SocketResult {
    bool connected = false;
    std::string echoed;
    std::string error;
};

// Connects with libsoup's client on this thread's main loop and sends one text message.
SocketResult websocket_round_trip(std::uint16_t port, const char* origin) {
    SocketResult result;
    auto* session = soup_session_new();
    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws/echo";
    auto* message = soup_message_new("GET", url.c_str());
    // State lives in this stack frame, and both callbacks reach it through the user-data pointer.
    // The wait loop below keeps the frame alive until done is set or the deadline passes.
    struct State {
        SocketResult* result;
        SoupWebsocketConnection* connection = nullptr;
        bool done = false;
    } state{&result};
    soup_session_websocket_connect_async(
        session, message, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            s->connection =
                soup_session_websocket_connect_finish(SOUP_SESSION(source), async, &error);
            // A failed handshake stores the error text and sets done, so the wait ends without a
            // connection.
            if (!s->connection) {
                s->result->error = error->message;
                g_error_free(error);
                s->done = true;
                return;
            }
            s->result->connected = true;
            // "hello" is sent only after the message handler is attached, and the first frame
            // received ends the wait.
            g_signal_connect(
                s->connection, "message",
                G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer d) {
                    auto* st = static_cast<State*>(d);
                    gsize size = 0;
                    auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                    st->result->echoed.assign(text, size);
                    st->done = true;
                }),
                s);
            soup_websocket_connection_send_text(s->connection, "hello");
        },
        &state);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!state.done && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
    // Closing with a normal code and then turning the loop up to 50 times lets the close frames be
    // exchanged before the connection is released.
    if (state.connection) {
        soup_websocket_connection_close(state.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        for (int i = 0; i < 50; ++i)
            g_main_context_iteration(nullptr, FALSE);
        g_object_unref(state.connection);
    }
    g_object_unref(message);
    g_object_unref(session);
    return result;
}

TEST_F(InProcessServer, WebSocketRoutesPassTheSameChecks) {
    auto ok = websocket_round_trip(ctx->config.port, nullptr);
    EXPECT_TRUE(ok.connected) << ok.error;
    EXPECT_EQ(ok.echoed, "hello");

    auto embedded = websocket_round_trip(ctx->config.port, "app://localhost");
    EXPECT_TRUE(embedded.connected) << embedded.error;

    auto foreign = websocket_round_trip(ctx->config.port, "https://attacker.example");
    EXPECT_FALSE(foreign.connected);
}

TEST_F(InProcessServer, OpenApiIncludesEveryRoute) {
    // The document lists exactly five paths, and a route's summary, here "echo", appears under its
    // method.
    auto doc = get("/openapi.json").json();
    EXPECT_EQ(doc["paths"]["/api/echo/{name}"]["post"]["summary"], "echo");
    EXPECT_EQ(doc["paths"].size(), 5u);
}

} // namespace
