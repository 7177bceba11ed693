// The HTTP proxy command on the running service, against a loopback target server: what
// is relayed, what is refused, and the bounds (time, size).
#include <gtest/gtest.h>

#include <glib.h>

#include "relay/http_relay.h"
#include "relay/target_rule.h"
#include "support/script_process.h"
#include "support/service_process.h"

namespace {

using qx::testing::HttpRequest;
using qx::testing::HttpResponse;
using qx::testing::ScriptProcess;
using qx::testing::ServiceProcess;

const std::string kTargetServer = QX_TEST_FIXTURES_DIR "/relay/target_server.py";

HttpResponse proxy(const ServiceProcess& service, const nlohmann::json& command) {
    return service.send("POST", "/api/commands/http-proxy", command.dump());
}

class HttpProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new ServiceProcess();
        target = new ScriptProcess({"python3", kTargetServer});
    }
    static void TearDownTestSuite() {
        delete target;
        delete service;
    }
    static std::string target_url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(target->port()) + path;
    }
    static ServiceProcess* service;
    static ScriptProcess* target;
};
ServiceProcess* HttpProxy::service = nullptr;
ScriptProcess* HttpProxy::target = nullptr;

TEST_F(HttpProxy, RelaysMethodHeadersAndBodyAndNeverLogsSecrets) {
    auto response = proxy(*service, {{"method", "post"},
                                     {"url", target_url("/echo?api_key=qs-secret-1&x=1")},
                                     {"headers",
                                      {{"Authorization", "Bearer hdr-secret-2"},
                                       {"X-Api-Key", "hdr-secret-3"},
                                       {"Content-Type", "application/json"}}},
                                     {"body", R"({"prompt": "hi"})"},
                                     {"timeout", 10}});
    ASSERT_EQ(response.status, 200) << response.body;
    auto result = response.json();
    EXPECT_EQ(result["status_code"], 200);
    EXPECT_TRUE(result["error"].is_null());
    EXPECT_FALSE(result["truncated"]);
    auto echo = nlohmann::json::parse(result["body"].get<std::string>());
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["headers"]["authorization"], "Bearer hdr-secret-2");
    EXPECT_EQ(echo["headers"]["content-type"], "application/json");
    EXPECT_EQ(echo["body"], R"({"prompt": "hi"})");

    auto log = service->log();
    EXPECT_NE(log.find("http-proxy POST"), std::string::npos) << log;
    for (const char* secret : {"qs-secret-1", "hdr-secret-2", "hdr-secret-3"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

TEST_F(HttpProxy, SendsFilesAsMultipartForm) {
    using namespace std::string_literals;
    const std::string png_header = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
    std::unique_ptr<char, decltype(&g_free)> encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(png_header.data()), png_header.size()),
        g_free);
    auto response = proxy(*service, {{"method", "POST"},
                                     {"url", target_url("/upload")},
                                     {"files", {{"image", encoded.get()}}},
                                     {"timeout", 10}});
    ASSERT_EQ(response.status, 200) << response.body;
    auto echo = nlohmann::json::parse(response.json()["body"].get<std::string>());
    EXPECT_TRUE(echo["headers"]["content-type"].get<std::string>().starts_with(
        "multipart/form-data; boundary="));
    auto body = echo["body"].get<std::string>();
    EXPECT_NE(body.find(R"(name="image"; filename="image.png")"), std::string::npos) << body;
    EXPECT_NE(body.find("Content-Type: image/png"), std::string::npos) << body;
    EXPECT_NE(body.find("IHDR"), std::string::npos);

    auto bad = proxy(*service, {{"url", target_url("/upload")}, {"files", {{"f", "%%%"}}}});
    EXPECT_EQ(bad.status, 422);
}

TEST_F(HttpProxy, RefusesOtherSchemesThisServiceAndMalformedInput) {
    std::string own = std::to_string(service->port());
    // Short IPv4 spellings: the resolver either maps them to this service (refused) or takes
    // them for no address at all; either way nothing reaches us.
    constexpr int kRefusedOrUnresolved = -1;
    struct Case {
        std::string url;
        int status;
    };
    for (const auto& c : std::vector<Case>{
             {"file:///etc/passwd", 422},
             {"gopher://127.0.0.1:" + own + "/", 422},
             {"ftp://127.0.0.1/", 422},
             {"http://127.0.0.1:abc/", 422},
             {"http://127.0.0.1:70000/", 422},
             {"http:///nohost", 422},
             {"http://127.0.0.1:" + own + "/api/health", 403},
             {"http://localhost:" + own + "/api/health", 403},
             {"http://[::1]:" + own + "/api/health", 403},
             {"http://0.0.0.0:" + own + "/api/health", 403},
             {"http://127.1:" + own + "/api/health", kRefusedOrUnresolved},
             {"http://2130706433:" + own + "/api/health", kRefusedOrUnresolved},
             {"http://0x7f000001:" + own + "/api/health", kRefusedOrUnresolved},
             {"http://[::ffff:127.0.0.1]:" + own + "/api/health", 403},
             {"https://127.0.0.1:" + own + "/api/health", 403},
             {target_url("/redirect?to=file:///etc/passwd"), 403},
             {target_url("/redirect?to=gopher://127.0.0.1/"), 403},
             {target_url("/redirect?to=http://127.0.0.1:" + own + "/api/health"), 403},
         }) {
        auto response = proxy(*service, {{"url", c.url}, {"timeout", 5}});
        if (c.status == kRefusedOrUnresolved && response.status == 200) {
            EXPECT_EQ(response.json()["status_code"], 0) << c.url;
            EXPECT_FALSE(response.json()["error"].is_null()) << c.url;
            continue;
        }
        EXPECT_EQ(response.status, c.status == kRefusedOrUnresolved ? 403 : c.status)
            << c.url << ": " << response.body;
        if (response.status >= 400) {
            EXPECT_FALSE(response.json()["detail"].get<std::string>().empty());
        }
    }
    for (const auto& bad : std::vector<nlohmann::json>{
             {{"url", target_url("/")}, {"method", "CONNECT"}},
             {{"url", target_url("/")}, {"timeout", 181}},
             {{"url", target_url("/")}, {"timeout", "ten"}},
             {{"url", target_url("/")}, {"headers", {{"X-A", "a\r\nInjected: 1"}}}},
             {{"url", target_url("/")}, {"body", "x"}, {"files", {{"f", "eA=="}}}},
             {{"method", "GET"}},
         })
        EXPECT_EQ(proxy(*service, bad).status, 422) << bad.dump();
}

TEST_F(HttpProxy, BoundsTimeAndAnswerSize) {
    auto started = std::chrono::steady_clock::now();
    auto silent = proxy(*service, {{"url", target_url("/silent")}, {"timeout", 1}});
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(silent.status, 200) << silent.body;
    EXPECT_EQ(silent.json()["status_code"], 0);
    EXPECT_NE(silent.json()["error"].get<std::string>().find("1 s"), std::string::npos)
        << silent.body;
    EXPECT_LT(waited, std::chrono::seconds(5));

    auto big = proxy(*service, {{"url", target_url("/big")}, {"timeout", 60}});
    ASSERT_EQ(big.status, 200);
    auto result = big.json();
    EXPECT_EQ(result["status_code"], 200);
    EXPECT_TRUE(result["truncated"]);
    EXPECT_EQ(result["body"].get<std::string>().size(), 32u << 20);

    // A status other than 2xx is an answer, not a failure; the body comes as it is.
    auto created = proxy(*service, {{"url", target_url("/status?code=201")}}).json();
    EXPECT_EQ(created["status_code"], 201);
    EXPECT_EQ(created["body"], "not json at all");
    EXPECT_TRUE(created["error"].is_null());
}

// A long answer is passed on as it arrives: characters split between the pieces arrive
// whole, an invalid byte becomes U+FFFD, and the answer has its usual fields.
TEST_F(HttpProxy, LongAnswersArriveWholeWithTheirCharacters) {
    constexpr int kRepeat = 400000; // 4 MB of text, past the size held whole
    auto response =
        proxy(*service, {{"url", target_url("/text?repeat=" + std::to_string(kRepeat))}});
    ASSERT_EQ(response.status, 200);
    auto result = response.json();
    std::string half;
    for (int i = 0; i < kRepeat / 2; ++i)
        half += "é中😀x";
    EXPECT_EQ(result["status_code"], 200);
    EXPECT_FALSE(result["truncated"]);
    EXPECT_TRUE(result["error"].is_null());
    EXPECT_GE(result["elapsed_ms"].get<long long>(), 0);
    EXPECT_TRUE(result["body"] == half + "\xEF\xBF\xBD" + half)
        << result["body"].get<std::string>().size();

    // Plain pieces go out as read, the one with the quotation mark escaped.
    constexpr std::size_t kHalf = 2u << 20;
    auto plain = proxy(*service, {{"url", target_url("/plain?size=" + std::to_string(kHalf))}});
    ASSERT_EQ(plain.status, 200);
    EXPECT_TRUE(plain.json()["body"] == std::string(kHalf, 'a') + "\"\n" + std::string(kHalf, 'b'));
}

// Connections to devices are kept for the next request, but one a local caller opened to
// a loopback device is never handed to a remote caller, for whom loopback is refused.
TEST_F(HttpProxy, KeptConnectionsNeverCarryALocalCallersReachToRemoteCallers) {
    qx::relay::RelayRequest request;
    request.url = target_url("/echo");
    const qx::relay::TargetPolicy local{3260, true}, remote{3260, false};
    for (int i = 0; i < 2; ++i) // the second request reuses the kept connection
        EXPECT_EQ(qx::relay::perform_request(request, local).status_code, 200);
    EXPECT_THROW(qx::relay::perform_request(request, remote), qx::relay::RefusedTarget);
    EXPECT_EQ(qx::relay::perform_request(request, local).status_code, 200);
}

// The rule itself, for callers on other machines (who may not reach loopback at all).
TEST(TargetRule, LoopbackOnlyForLocalCallersAndNeverThisService) {
    struct Case {
        const char* address;
        std::uint16_t port;
        bool caller_is_local;
        bool refused;
    };
    for (const auto& c : std::vector<Case>{
             {"127.0.0.1", 8080, true, false},
             {"127.0.0.1", 3260, true, true},
             {"127.9.9.9", 3260, true, true},
             {"::1", 3260, true, true},
             {"::", 3260, true, true},
             {"::ffff:127.0.0.1", 3260, true, true},
             {"127.0.0.1", 8080, false, true},
             {"::ffff:127.0.0.2", 8080, false, true},
             {"0.0.0.0", 8080, false, true},
             {"192.0.2.10", 3260, false, false},
             {"192.0.2.10", 8080, false, false},
         }) {
        auto* address = g_inet_address_new_from_string(c.address);
        auto refusal = qx::relay::refusal_for(address, c.port, {3260, c.caller_is_local});
        g_object_unref(address);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.address << ":" << c.port;
    }
    EXPECT_EQ(qx::relay::parse_port("8621"), 8621);
    for (const char* bad : {"", "abc", "0", "65536", "80x", "-1", " 80"})
        EXPECT_THROW(qx::relay::parse_port(bad), qx::relay::BadTarget) << bad;
}

} // namespace
