// Hostile request shapes against the real service: over-long targets and headers, bodies
// over a route's cap (refused from the head, before the body is sent), deep JSON, wrong
// body types, and the listen backlog. After each the service still answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "support/service_process.h"
#include "support/socket_client.h"

namespace {

using qx::testing::HttpRequest;
using qx::testing::ServiceProcess;

// Builds a raw request head ending in the blank line, with a Host naming the service's own
// loopback port and Connection: close so each send_raw reads one answer; each extra header line
// must already end in CRLF.
std::string head(const ServiceProcess& service, const std::string& request_line,
                 const std::string& extra_headers = "") {
    return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n" +
           extra_headers + "Connection: close\r\n\r\n";
}

// Run after each hostile batch: a 200 shows the process survived, and the service log is printed
// when it did not.
void expect_alive(const ServiceProcess& service) {
    EXPECT_EQ(service.get("/api/health").status, 200) << service.log();
}

TEST(RequestLimits, LongTargetsAndHeadersGetAnAnswerAndTheServiceStaysUp) {
    ServiceProcess service;
    // 30,000 characters plus the slash, above the 8 KiB path limit named in the next test's
    // expected detail.
    const std::string long_path = "/" + std::string(30'000, 'a');
    struct Case {
        std::string what, request;
        int status;
    };
    // Each case pairs a raw request with its expected status: 414 for an over-long target, 431 for
    // oversized headers. The foreign-host case expects 414 as well, so the length is judged before
    // the Host check that would give 403.
    const Case cases[] = {
        {"30,000-character path", head(service, "GET " + long_path + " HTTP/1.1"), 414},
        {"same, from a foreign host",
         "GET " + long_path + " HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 414},
        {"path with a secret word",
         head(service, "GET /api/x/password=" + std::string(20'000, 'x') + " HTTP/1.1"), 414},
        {"20,000-character query",
         head(service, "GET /api/solutions?q=" + std::string(20'000, 'q') + " HTTP/1.1"), 414},
        {"40 KiB of headers",
         head(service, "GET /api/health HTTP/1.1",
              "X-Filler: " + std::string(40'000, 'h') + "\r\n"),
         431},
        // Just under what the service reads itself: the HTTP layer reads it, the same answer.
        {"55 KiB of headers",
         head(service, "GET /api/health HTTP/1.1",
              "X-Filler: " + std::string(55 * 1024, 'h') + "\r\n"),
         431},
    };
    for (const auto& c : cases) {
        auto answer = qx::testing::send_raw("127.0.0.1", service.port(), c.request);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // The body is read only when the status matches, so a wrong status does not also fail on a
        // body that is not JSON.
        if (answer.status == c.status) {
            EXPECT_TRUE(answer.json().contains("detail")) << c.what;
        }
    }
    expect_alive(service);
}

// Heads far larger than the earlier cases, up to 1 MB, must still get the exact detail text and a
// Connection: close answer.
TEST(RequestLimits, HeadsPastWhatTheHttpLayerReadsGetAnAnswerToo) {
    ServiceProcess service;
    struct Case {
        std::string what, request;
        int status;
        std::string detail;
    };
    const std::string path_detail = "The request path is longer than 8 KiB";
    const std::string header_detail = "The request headers are larger than 32 KiB";
    // Adds header lines of about 1 KB until the block reaches at least bytes; e.g. 100,000 takes
    // 99 lines (ten of 1,014 bytes, then 1,015 each), 100,475 bytes in all.
    auto headers_of = [](std::size_t bytes) {
        std::string block;
        for (int i = 0; block.size() < bytes; ++i)
            block += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
        return block;
    };
    const Case cases[] = {
        {"100 KB request line", head(service, "GET /" + std::string(100'000, 'a') + " HTTP/1.1"),
         414, path_detail},
        {"1 MB request line", head(service, "GET /" + std::string(1'000'000, 'a') + " HTTP/1.1"),
         414, path_detail},
        {"100 KB query",
         head(service, "GET /api/solutions?q=" + std::string(100'000, 'q') + " HTTP/1.1"), 414,
         "The query string is longer than 8 KiB"},
        {"100 KB of headers", head(service, "GET /api/health HTTP/1.1", headers_of(100'000)), 431,
         header_detail},
        {"1 MB of headers", head(service, "GET /api/health HTTP/1.1", headers_of(1'000'000)), 431,
         header_detail},
        {"one 70 KB header",
         head(service, "GET /api/health HTTP/1.1",
              "X-Filler: " + std::string(70'000, 'h') + "\r\n"),
         431, header_detail},
    };
    for (const auto& c : cases) {
        auto answer = qx::testing::send_raw("127.0.0.1", service.port(), c.request);
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (answer.status == c.status) {
            EXPECT_EQ(answer.json().value("detail", ""), c.detail) << c.what;
        }
        // Each answer in this group must say Connection: close, whatever the status.
        EXPECT_EQ(answer.header("connection"), "close") << c.what;
    }
    // The same head and a normal one, each sent in many small writes.
    auto in_pieces = [&](const std::string& request) {
        qx::testing::Client client(service.port());
        // Sends 700 bytes at a time with a 200 µs pause, so the head reaches the service over many
        // reads instead of one.
        for (std::size_t at = 0; at < request.size(); at += 700) {
            client.send(std::string_view(request).substr(at, 700));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return client.head();
    };
    auto big = in_pieces(head(service, "GET /api/health HTTP/1.1", headers_of(100'000)));
    // rfind with position 0 tests that the answer starts with that status line: about 100 KB of
    // headers sent in pieces gets 431, while about 20 KB gets 200.
    EXPECT_EQ(big.rfind("HTTP/1.1 431", 0), 0u) << big;
    auto small = in_pieces(head(service, "GET /api/health HTTP/1.1", headers_of(20'000)));
    EXPECT_EQ(small.rfind("HTTP/1.1 200", 0), 0u) << small;
    expect_alive(service);
}

// Each case is decided from the head alone. Per the cases, an unknown API route or page path
// answers 404, a foreign Origin 403, a wrong method 405, and a Content-Length over the route's cap
// or on a route that takes no body 413.
TEST(RequestLimits, BodiesOverTheCapAreRefusedFromTheirHead) {
    ServiceProcess service;
    // Only the head is sent: an answer proves the body was never waited for.
    struct Case {
        std::string what, request_line, headers;
        int status;
    };
    const Case cases[] = {
        {"1 GiB upload", "POST /api/solutions/import/parse HTTP/1.1",
         "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1073741824\r\n", 413},
        {"5 MiB JSON", "PUT /api/ai/settings HTTP/1.1",
         "Content-Type: application/json\r\nContent-Length: 5242880\r\n", 413},
        {"2 GB to an unknown path", "POST /api/no/such/route HTTP/1.1",
         "Content-Type: application/json\r\nContent-Length: 2000000000\r\n", 404},
        {"2 GB to a page path", "POST /some/page HTTP/1.1",
         "Content-Type: application/json\r\nContent-Length: 2000000000\r\n", 404},
        {"1 GB from a foreign page", "POST /api/keys HTTP/1.1",
         "Origin: https://evil.example\r\nContent-Type: text/plain\r\nContent-Length: "
         "1000000000\r\n",
         403},
        {"body on a route that takes none", "GET /api/health HTTP/1.1",
         "Content-Length: 1000000\r\n", 413},
        {"wrong method with a body", "DELETE /api/health HTTP/1.1", "Content-Length: 1000000\r\n",
         405},
    };
    for (const auto& c : cases) {
        auto answer = qx::testing::send_raw("127.0.0.1", service.port(),
                                            head(service, c.request_line, c.headers));
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (answer.status == c.status) {
            EXPECT_TRUE(answer.json().contains("detail")) << c.what;
        }
    }

    // A body without a length is cut off once it passes the cap.
    std::string chunked = head(service, "PUT /api/ai/settings HTTP/1.1",
                               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n");
    // Six 1 MiB chunks (hex 100000 is 1,048,576) make 6 MiB with no Content-Length, above the cap
    // that refused 5 MiB, so the answer must be 413.
    const std::string chunk(1 << 20, ' ');
    for (int i = 0; i < 6; ++i)
        chunked += "100000\r\n" + chunk + "\r\n";
    chunked += "0\r\n\r\n";
    EXPECT_EQ(qx::testing::send_raw("127.0.0.1", service.port(), chunked).status, 413);
    expect_alive(service);
}

TEST(RequestLimits, DeeplyNestedJsonIsRefusedBeforeParsing) {
    ServiceProcess service;
    // depth opening brackets followed by depth closing ones, e.g. nested(2) is "[[]]".
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    struct Case {
        std::string method, target, body;
    };
    // Three bodies nest 100,000 levels, the serial-ports one only 65, so that route's limit is at
    // or below 65. Each must get 422 with a detail containing "deeper".
    const Case cases[] = {
        {"PUT", "/api/ai/settings", R"({"provider": )" + nested(100'000) + "}"},
        {"POST", "/api/deployments/start",
         R"({"solution_id": "x", "inputs": )" + nested(100'000) + "}"},
        {"POST", "/api/devices/serial-ports", R"({"port": )" + nested(65) + "}"},
        {"PUT", "/api/solutions/x/links", nested(100'000)},
    };
    for (const auto& c : cases) {
        auto answer = service.send(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, 422) << c.target << ": " << answer.body;
        if (answer.status == 422) {
            EXPECT_NE(answer.json()["detail"].get<std::string>().find("deeper"), std::string::npos);
        }
    }
    // Brackets inside strings are text, not nesting.
    auto text = service.send("PUT", "/api/ai/settings", R"({"note": ")" + nested(200) + R"("})");
    // 200 brackets inside a JSON string must not count as nesting: any status but 422 passes.
    EXPECT_NE(text.status, 422) << text.body;
    expect_alive(service);
}

TEST(RequestLimits, JsonRoutesTakeOnlyJsonAndWrongMethodsSayWhatIsAllowed) {
    ServiceProcess service;
    struct Case {
        std::string method, target, type, body;
        int status;
    };
    // Form and plain-text bodies get 415, a JSON type with a charset parameter is taken, and the
    // import route refuses JSON with 415.
    const Case cases[] = {
        {"POST", "/api/keys", "text/plain", R"({"name": "form"})", 415},
        {"POST", "/api/keys", "application/x-www-form-urlencoded", "name=form", 415},
        {"POST", "/api/keys", "application/json; charset=utf-8", R"({"name": "ok"})", 201},
        {"POST", "/api/solutions/import/parse", "application/json", "{}", 415},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.target = c.target;
        request.headers["Content-Type"] = c.type;
        request.body = c.body;
        auto answer = service.request(request);
        EXPECT_EQ(answer.status, c.status) << c.type << ": " << answer.body;
    }

    struct Allowed {
        std::string method, target, allow;
    };
    // A 405 must list the allowed methods in the Allow header, as "GET, POST" where there are two.
    for (const auto& c : std::vector<Allowed>{{"DELETE", "/api/health", "GET"},
                                              {"PUT", "/api/keys", "GET, POST"}}) {
        auto answer = service.send(c.method, c.target, "");
        EXPECT_EQ(answer.status, 405);
        EXPECT_EQ(answer.header("allow"), c.allow) << c.target;
    }
}

// Reads the listening socket's line from ss; its third column, Send-Q, is the backlog for a
// listener and must be at least 1024.
TEST(RequestLimits, ListenBacklogTakesBursts) {
    ServiceProcess service;
    // For a listening socket, ss reports the backlog as Send-Q.
    const std::string command =
        "ss -Hltn 'sport = :" + std::to_string(service.port()) + "' 2>/dev/null";
    // The unique_ptr deleter runs pclose on every exit from the test, including an early ASSERT
    // return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    char line[512];
    bool seen = false;
    while (std::fgets(line, sizeof line, pipe.get())) {
        char state[32];
        unsigned long receive_queue = 0, backlog = 0;
        // Lines that do not parse to a state and two numbers are skipped; -H already drops the
        // header line.
        if (std::sscanf(line, "%31s %lu %lu", state, &receive_queue, &backlog) != 3) continue;
        EXPECT_GE(backlog, 1024u) << line;
        seen = true;
    }
    EXPECT_TRUE(seen) << "no listening socket found by ss";
}

} // namespace
