// Connections the server must not keep (silent ones, request heads that never finish) and
// the WebSocket framing rules our own stream enforces, with frames built byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/in_process_server.h"
#include "support/own_connections.h"
#include "support/socket_client.h"

namespace {

using namespace std::chrono_literals;
using qx::testing::Client;
using qx::testing::InProcessServer;

std::string upgrade_request(std::uint16_t port, std::string_view version = "13") {
    return "GET /ws/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " +
           std::string(version) + "\r\n\r\n";
}

// A masked client frame; `first` is the FIN/RSV/opcode byte as sent.
std::string frame(std::uint8_t first, std::string_view payload) {
    std::string out(1, static_cast<char>(first));
    out += static_cast<char>(0x80 | payload.size()); // tests keep payloads under 126 bytes
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
}

std::string close_payload(std::uint16_t code, std::string_view reason = "") {
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return payload + std::string(reason);
}

// The code of the close frame the server sends (1005 for one without a code), nullopt
// when the connection ends without one.
std::optional<std::uint16_t> close_code_from(Client& client) {
    while (true) {
        auto header = client.receive(2);
        if (header.size() < 2) return std::nullopt;
        auto opcode = static_cast<std::uint8_t>(header[0]) & 0x0F;
        auto payload = client.receive(static_cast<std::uint8_t>(header[1]) & 0x7F);
        if (opcode != 0x8) continue;
        if (payload.size() < 2) return 1005;
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(payload[0]) << 8 |
                                          static_cast<std::uint8_t>(payload[1]));
    }
}

// The statuses of `count` answers read one after another from one connection (0 for an
// answer that did not come).
std::vector<int> statuses_of(Client& client, int count) {
    std::vector<int> statuses;
    for (int i = 0; i < count; ++i) {
        auto head = client.head();
        if (head.rfind("HTTP/1.1 ", 0) != 0) {
            statuses.push_back(0);
            continue;
        }
        statuses.push_back(std::stoi(head.substr(9, 3)));
        auto at = head.find("Content-Length: ");
        if (at != std::string::npos) client.receive(std::stoul(head.substr(at + 16)));
    }
    return statuses;
}

TEST_F(InProcessServer, WebSocketFramesBreakingTheProtocolCloseTheConnection) {
    struct Case {
        std::string what;
        std::string frames;
        std::optional<std::uint16_t> close_code;
    };
    const std::string normal_close = frame(0x88, close_payload(1000));
    std::vector<Case> cases = {
        {"RSV1 set", frame(0xC1, "hi"), 1002},
        {"RSV3 set", frame(0x91, "hi"), 1002},
        {"reserved data opcode", frame(0x83, ""), 1002},
        {"reserved control opcode", frame(0x8B, ""), 1002},
        {"text that is not UTF-8", frame(0x81, "\xff\xfe"), 1007},
        {"UTF-8 split across fragments", frame(0x01, "\xce") + frame(0x80, "\xba") + normal_close,
         1000},
        {"invalid UTF-8 over fragments", frame(0x01, "ok") + frame(0x80, "\xc0\xaf"), 1007},
        {"continuation with no message", frame(0x80, "x"), 1002},
        {"new message inside a fragmented one", frame(0x01, "a") + frame(0x81, "b"), 1002},
        {"fragmented ping", frame(0x09, ""), 1002},
        {"ping between fragments",
         frame(0x01, "a") + frame(0x89, "p") + frame(0x80, "b") + normal_close, 1000},
        {"close of one byte", frame(0x88, std::string(1, '\x03')), 1002},
        {"close reason not UTF-8", frame(0x88, close_payload(1000, "\xff")), 1007},
        {"close without code", frame(0x88, ""), 1005},
        {"close 1000 echoed", normal_close, 1000},
        {"close 1014 echoed", frame(0x88, close_payload(1014)), 1014},
        {"close 3000 echoed", frame(0x88, close_payload(3000)), 3000},
        {"close 4999 echoed", frame(0x88, close_payload(4999)), 4999},
    };
    for (std::uint16_t invalid : {999, 1004, 1005, 1006, 1015, 1016, 2999, 5000})
        cases.push_back(
            {"close code " + std::to_string(invalid), frame(0x88, close_payload(invalid)), 1002});

    for (const auto& c : cases) {
        auto code = call<std::optional<std::uint16_t>>([&] {
            Client client(ctx->config.port);
            client.send(upgrade_request(ctx->config.port));
            auto head = client.head();
            if (head.find(" 101 ") == std::string::npos) return std::optional<std::uint16_t>(0);
            client.send(c.frames);
            return close_code_from(client);
        });
        EXPECT_EQ(code, c.close_code) << c.what;
    }
}

TEST_F(InProcessServer, WrongWebSocketVersionGets426WithOursAndTheConnectionEnds) {
    auto [head, after] = call<std::pair<std::string, std::vector<int>>>([&] {
        Client client(ctx->config.port);
        client.send(upgrade_request(ctx->config.port, "8"));
        auto answer = client.head();
        client.receive(std::stoul(answer.substr(answer.find("Content-Length: ") + 16)));
        // WebSocket clients wait for the server to close before they report a refusal, so
        // a further request on this connection finds it closed.
        client.send("GET /api/teapot HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(ctx->config.port) + "\r\n\r\n");
        return std::pair{answer, statuses_of(client, 1)};
    });
    EXPECT_NE(head.find("HTTP/1.1 426"), std::string::npos) << head;
    EXPECT_NE(head.find("Sec-WebSocket-Version: 13"), std::string::npos) << head;
    EXPECT_EQ(after, std::vector<int>{0});
}

// Sockets of this process on `port` that the client has closed and the server has not.
int closed_by_client_only(std::uint16_t port) {
    char local_port[8];
    std::snprintf(local_port, sizeof local_port, ":%04X", port);
    int count = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line); // column titles
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local.ends_with(local_port) && state == "08") ++count; // CLOSE_WAIT
        }
    }
    return count;
}

// libsoup keeps a kept-alive connection its client closed between requests open for good;
// the server closes such connections itself, but not one whose client only stopped sending
// and still waits for the answer to its request.
TEST_F(InProcessServer, ConnectionsTheClientClosedAreClosedButNotOneAwaitingItsAnswer) {
    router.add({"GET", "/api/slower", "t", "slower", [](const qx::http::Request&) {
                    std::this_thread::sleep_for(1500ms); // past a few sweeps
                    return qx::http::Response::json({{"slower", true}});
                }});
    const std::string head = "Host: 127.0.0.1:" + std::to_string(ctx->config.port) + "\r\n\r\n";
    auto half_closed = std::async(std::launch::async, [&] {
        Client client(ctx->config.port);
        client.send("GET /api/slower HTTP/1.1\r\n" + head);
        client.finish_sending();
        return client.head();
    });
    auto left = call<int>([&] {
        for (int i = 0; i < 10; ++i) {
            Client client(ctx->config.port);
            client.send("GET /api/teapot HTTP/1.1\r\n" + head);
            statuses_of(client, 1);
        } // each closed by the client after its answer, the connection kept alive
        return 10;
    });
    EXPECT_EQ(left, 10);
    auto answer = call<std::string>([&] { return half_closed.get(); });
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    auto remaining = call<int>([&] {
        for (int waited = 0; waited < 40 && closed_by_client_only(ctx->config.port) > 0; ++waited)
            std::this_thread::sleep_for(100ms);
        return closed_by_client_only(ctx->config.port);
    });
    EXPECT_EQ(remaining, 0);
}

TEST_F(InProcessServer, KeptAliveConnectionsAnswerEveryRequestInTurn) {
    const std::string teapot =
        "GET /api/teapot HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ctx->config.port) + "\r\n";
    // The first head is large (read in pieces before the HTTP layer sees it), then requests
    // one at a time, then three in one write.
    auto statuses = call<std::vector<int>>([&] {
        Client client(ctx->config.port);
        client.send(teapot + "X-Filler: " + std::string(20'000, 'f') + "\r\n\r\n");
        auto seen = statuses_of(client, 1);
        for (int i = 0; i < 2; ++i) {
            client.send(teapot + "\r\n");
            seen.push_back(statuses_of(client, 1).front());
        }
        client.send(teapot + "\r\n" + teapot + "\r\n" + teapot + "\r\n");
        for (int status : statuses_of(client, 3))
            seen.push_back(status);
        return seen;
    });
    EXPECT_EQ(statuses, std::vector<int>(6, 418));
    // An answer's body after its head must not wait for the client's delayed acknowledgement.
    auto no_delay = call<std::vector<bool>>([&] {
        Client client(ctx->config.port);
        client.send(teapot + "\r\n");
        statuses_of(client, 1);
        return qx::testing::no_delay_of_connections(ctx->config.port, qx::testing::PortSide::local);
    });
    ASSERT_FALSE(no_delay.empty());
    EXPECT_EQ(no_delay, std::vector<bool>(no_delay.size(), true));
    // A WebSocket upgrade after an ordinary request on the same connection.
    auto code = call<std::optional<std::uint16_t>>([&] {
        Client client(ctx->config.port);
        client.send(teapot + "\r\n");
        statuses_of(client, 1);
        client.send(upgrade_request(ctx->config.port));
        if (client.head().find(" 101 ") == std::string::npos)
            return std::optional<std::uint16_t>(0);
        client.send(frame(0x88, close_payload(1000)));
        return close_code_from(client);
    });
    EXPECT_EQ(code, 1000);
}

TEST_F(InProcessServer, SilentConnectionsAndUnfinishedHeadsAreClosed) {
    // The fixture closes idle connections after 2 s and wants a head within 1 s.
    EXPECT_TRUE(call<bool>([&] {
        Client silent(ctx->config.port);
        return silent.closed_by_server();
    }));
    EXPECT_TRUE(call<bool>([&] {
        Client slow(ctx->config.port);
        slow.send("GET /api/teapot HTTP/1.1\r\nHo");
        return slow.closed_by_server();
    }));
    // A WebSocket stream is quiet on purpose and stays open past the idle limit.
    auto code = call<std::optional<std::uint16_t>>([&] {
        Client client(ctx->config.port);
        client.send(upgrade_request(ctx->config.port));
        client.head();
        std::this_thread::sleep_for(3s);
        client.send(frame(0x88, close_payload(1000)));
        return close_code_from(client);
    });
    EXPECT_EQ(code, 1000);
    EXPECT_EQ(get("/api/teapot").status, 418);
}

} // namespace
