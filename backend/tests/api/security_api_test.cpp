// Request checks on the running service: Host header, CORS, API keys and LAN access.
#include <gtest/gtest.h>

#include <thread>

#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using qx::testing::HttpRequest;
using qx::testing::HttpResponse;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

// Moves each argument into a fresh HttpRequest; body is empty unless given.
HttpRequest with_headers(std::string method, std::string target,
                         std::map<std::string, std::string> headers, std::string body = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

TEST(HostGuard, OnlyNamesOfThisServerAreAccepted) {
    ServiceProcess service;
    std::string port = std::to_string(service.port());
    struct Case {
        std::string host;
        int status;
    };
    // Only loopback names with the service's own port pass: a foreign name, another port, or a
    // bare name without a port each get 403.
    for (const auto& c : std::vector<Case>{
             {"127.0.0.1:" + port, 200},
             {"localhost:" + port, 200},
             {"[::1]:" + port, 200},
             {"attacker.example:" + port, 403},
             {"127.0.0.1:1", 403},
             {"localhost", 403},
         }) {
        auto response = service.request(with_headers("GET", "/api/health", {{"Host", c.host}}));
        EXPECT_EQ(response.status, c.status) << c.host;
        // Every refusal carries a JSON body with a detail field.
        if (c.status != 200) {
            EXPECT_TRUE(response.json().contains("detail"));
        }
    }
    // Regression: with LAN access on, a page on a rebound name must still not reach the
    // API through the local browser, which needs no key.
    ServiceOptions lan;
    // A service started with api_enabled, where LAN clients with a key are let in, must still give
    // 403 to a foreign Host arriving over loopback.
    lan.api_enabled = true;
    ServiceProcess lan_service(lan);
    auto rebound = lan_service.request(with_headers(
        "GET", "/api/keys", {{"Host", "attacker.example:" + std::to_string(lan_service.port())}}));
    EXPECT_EQ(rebound.status, 403);

    HttpRequest no_host;
    no_host.target = "/api/health";
    // send_host = false leaves the Host header out entirely; that is a 400, not a 403.
    no_host.send_host = false;
    EXPECT_EQ(service.request(no_host).status, 400);
}

TEST(Cors, OnlyTheEmbeddedOriginGetsCorsAnswers) {
    ServiceProcess service;
    auto embedded =
        service.request(with_headers("GET", "/api/health", {{"Origin", "app://localhost"}}));
    EXPECT_EQ(embedded.status, 200);
    EXPECT_EQ(embedded.header("access-control-allow-origin"), "app://localhost");

    auto preflight = service.request(
        with_headers("OPTIONS", "/api/keys",
                     {{"Origin", "app://localhost"}, {"Access-Control-Request-Method", "POST"}}));
    // A preflight from that origin gets 204, with allowed methods including DELETE and allowed
    // headers including Content-Type.
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.header("access-control-allow-origin"), "app://localhost");
    EXPECT_NE(preflight.header("access-control-allow-methods").find("DELETE"), std::string::npos);
    EXPECT_NE(preflight.header("access-control-allow-headers").find("Content-Type"),
              std::string::npos);

    // Foreign origins, including the literal null and loopback on another port, get 403 and no
    // CORS header, and their preflights get no CORS header either.
    for (const auto& origin : {"https://attacker.example", "null", "http://127.0.0.1:1"}) {
        auto foreign = service.request(
            with_headers("POST", "/api/keys", {{"Origin", origin}}, R"({"name": "csrf"})"));
        EXPECT_EQ(foreign.status, 403) << origin;
        EXPECT_EQ(foreign.header("access-control-allow-origin"), "") << origin;
        auto foreign_preflight =
            service.request(with_headers("OPTIONS", "/api/keys", {{"Origin", origin}}));
        EXPECT_EQ(foreign_preflight.header("access-control-allow-origin"), "") << origin;
    }
    // The list is still empty, so none of the refused POSTs created a key.
    EXPECT_EQ(service.get("/api/keys").json(), nlohmann::json::array()); // no key was created

    // An Origin equal to the service's own address is same-origin: the POST gets 201 and no CORS
    // header is added.
    std::string self = "http://127.0.0.1:" + std::to_string(service.port());
    auto same_origin =
        service.request(with_headers("POST", "/api/keys", {{"Origin", self}}, R"({"name": "ui"})"));
    EXPECT_EQ(same_origin.status, 201);
    EXPECT_EQ(same_origin.header("access-control-allow-origin"), "");
}

TEST(ApiKeys, SecretShownOnceStoredHashedDeletableByIdAndName) {
    ServiceProcess service;
    EXPECT_EQ(service.get("/api/keys/status").json()["api_enabled"], false);

    // The name is trimmed, so "  laptop  " is stored as laptop; the secret is returned only in
    // this creation answer.
    auto created = service.send("POST", "/api/keys", R"({"name": "  laptop  "})");
    ASSERT_EQ(created.status, 201) << created.body;
    std::string secret = created.json()["api_key"];
    EXPECT_EQ(created.json()["name"], "laptop");
    auto second = service.send("POST", "/api/keys", R"({"name": "ci/runner"})").json();

    // Listings carry id, created_at and last_used_at for each key, but never the secret.
    auto listed = service.get("/api/keys").json();
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& key : listed) {
        EXPECT_FALSE(key.contains("api_key"));
        EXPECT_TRUE(key["id"].is_string() && key["created_at"].is_string());
        EXPECT_TRUE(key.contains("last_used_at"));
        EXPECT_EQ(key.dump().find(secret), std::string::npos);
    }
    // The secret with its first three characters dropped must appear in no file of the data
    // directory and not in the service log.
    for (const auto& entry : std::filesystem::directory_iterator(service.data_dir()))
        EXPECT_EQ(qx::testing::read_text(entry.path()).find(secret.substr(3)), std::string::npos)
            << entry.path();
    EXPECT_EQ(service.log().find(secret.substr(3)), std::string::npos);

    // A duplicate name gives 409, and a name that is blank after trimming gives 422.
    EXPECT_EQ(service.send("POST", "/api/keys", R"({"name": "laptop"})").status, 409);
    EXPECT_EQ(service.send("POST", "/api/keys", R"({"name": "   "})").status, 422);

    std::string id = second["id"];
    // Keys are deleted by id under /api/keys/id/ or by name under /api/keys/; a second delete of
    // either gives 404.
    EXPECT_EQ(service.send("DELETE", "/api/keys/id/" + id, "").status, 200);
    EXPECT_EQ(service.send("DELETE", "/api/keys/id/" + id, "").status, 404);
    EXPECT_EQ(service.send("DELETE", "/api/keys/laptop", "").status, 200);
    EXPECT_EQ(service.send("DELETE", "/api/keys/laptop", "").status, 404);
    EXPECT_EQ(service.get("/api/keys").json(), nlohmann::json::array());
}

// Fixture for requests sent to a non-loopback IPv4 address of this machine; its tests are skipped
// when there is none.
class LanAccess : public ::testing::Test {
protected:
    void SetUp() override {
        auto address = qx::testing::non_loopback_address();
        if (!address) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
        lan_address = *address;
    }
    // Sends to the LAN address instead of loopback; when nothing listens there it throws
    // std::runtime_error, which the tests use to tell that the LAN listener is closed.
    HttpResponse from_lan(const ServiceProcess& service, HttpRequest request) {
        return qx::testing::send_request(lan_address, service.port(), request);
    }
    std::string lan_address;
};

TEST_F(LanAccess, OtherMachinesNeedAValidKeyLoopbackDoesNot) {
    ServiceOptions options;
    options.api_enabled = true;
    ServiceProcess service(options);
    EXPECT_EQ(service.get("/api/keys/status").json()["api_enabled"], true);
    std::string secret =
        service.send("POST", "/api/keys", R"({"name": "remote"})").json()["api_key"];

    struct Case {
        std::map<std::string, std::string> headers;
        int status;
    };
    // Only a valid key in X-API-Key or as a Bearer token passes; no key, a wrong key, a key with
    // an extra character, or the Basic scheme each get 401.
    for (const auto& c : std::vector<Case>{
             {{}, 401},
             {{{"X-API-Key", "qx_wrong"}}, 401},
             {{{"Authorization", "Bearer " + secret + "x"}}, 401},
             {{{"Authorization", "Basic " + secret}}, 401},
             {{{"X-API-Key", secret}}, 200},
             {{{"Authorization", "Bearer " + secret}}, 200},
         }) {
        // An unknown API path is probed with the same headers: when the key fails it must also
        // answer 401, not 404.
        auto response =
            from_lan(service, with_headers("GET", "/api/solutions-or-health", c.headers));
        auto health = from_lan(service, with_headers("GET", "/api/health", c.headers));
        EXPECT_EQ(health.status, c.status);
        if (c.status == 401) {
            EXPECT_TRUE(health.json().contains("detail"));
            EXPECT_EQ(response.status, 401); // unknown paths do not reveal themselves
        }
    }
    // The UI itself is public; the key guards the API.
    EXPECT_EQ(from_lan(service, with_headers("GET", "/", {})).status, 200);
    // An encoded "/api" prefix is still the API.
    EXPECT_EQ(from_lan(service, with_headers("GET", "/%61pi/health", {})).status, 401);
    // Loopback still needs no key.
    EXPECT_EQ(service.get("/api/health").status, 200);
    // The keyed requests above set last_used_at on the key.
    EXPECT_NE(service.get("/api/keys").json()[0]["last_used_at"], nullptr);
    EXPECT_EQ(service.log().find(secret.substr(3)), std::string::npos);
}

TEST_F(LanAccess, WithAccessOffAWildcardHostStillServesLoopbackOnly) {
    ServiceOptions options;
    options.host = "0.0.0.0";
    ServiceProcess service(options);
    EXPECT_THROW(from_lan(service, with_headers("GET", "/api/health", {})), std::runtime_error);
    EXPECT_EQ(service.get("/api/health").status, 200);
}

TEST_F(LanAccess, ToggleMovesTheListenerAtOnce) {
    ServiceProcess service;
    EXPECT_THROW(from_lan(service, with_headers("GET", "/api/health", {})), std::runtime_error);

    auto on = service.send("POST", "/api/keys/toggle", R"({"enabled": true})");
    ASSERT_EQ(on.status, 200);
    EXPECT_EQ(on.json()["api_enabled"], true);
    // After enabling, tries up to 50 times, 20 ms apart, until the new LAN listener answers; the
    // first answer must be 401 since no key is sent.
    std::optional<int> lan_status;
    for (int i = 0; i < 50 && !lan_status; ++i) {
        try {
            lan_status = from_lan(service, with_headers("GET", "/api/health", {})).status;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(lan_status, 401);
    EXPECT_EQ(service.get("/api/keys/status").json()["api_enabled"], true);

    ASSERT_EQ(service.send("POST", "/api/keys/toggle", R"({"enabled": false})").status, 200);
    bool refused = false;
    // After disabling, tries until a LAN connection is refused.
    for (int i = 0; i < 50 && !refused; ++i) {
        try {
            from_lan(service, with_headers("GET", "/api/health", {}));
            std::this_thread::sleep_for(20ms);
        } catch (const std::runtime_error&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    // The old listener closes a moment before the new one is bound: a local client that
    // comes in between is refused once, as with any restart of a listener.
    std::optional<int> local_status;
    // Loopback requests are retried through the short gap while the listener is bound again.
    for (int i = 0; i < 50 && !local_status; ++i) {
        try {
            local_status = service.get("/api/health").status;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_EQ(local_status, 200);
    EXPECT_EQ(service.get("/api/keys/status").json()["api_enabled"], false);
    // enabled must be a JSON boolean; the number 1 gets 422.
    EXPECT_EQ(service.send("POST", "/api/keys/toggle", R"({"enabled": 1})").status, 422);
}

} // namespace
