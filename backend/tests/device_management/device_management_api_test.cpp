// The device-management endpoints against the real quorvex: desktop users and the
// auto-start entry over a real sshd on loopback, and on this machine for local
// deployments. Passwords never appear in answers or logs.
#include <gtest/gtest.h>

#include "support/deployment_client.h"
#include "support/service_process.h"
#include "support/sshd_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

// Solution catalogue the service is started with through QX_SOLUTIONS_DIR; the path is built by
// string-literal concatenation, so QX_TEST_FIXTURES_DIR must expand to a string literal.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/deploy/catalog";

// Posts the body, serialised as JSON, to the kiosk route of deployment `id`; the id is pasted into
// the path as it is, without URL encoding.
qx::testing::HttpResponse apply_kiosk(const ServiceProcess& service, const std::string& id,
                                      const json& body) {
    return service.send("POST", "/api/device-management/" + id + "/kiosk", body.dump());
}

// Every test in the suite shares one service process, one config home and at most one sshd, so the
// deployment history grows across tests; each test therefore starts the deployment it needs
// instead of relying on another test's.
class DeviceManagementApi : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Created before the service so that XDG_CONFIG_HOME names an existing empty directory;
        // local kiosk entries land under it, as the local test reads back.
        config_home = new qx::testing::TempDir;
        ServiceOptions options;
        options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()},
                               {"XDG_CONFIG_HOME", config_home->path().string()}};
        service = new ServiceProcess(options);
        // When the fixture reports a reason it cannot run, `sshd` stays nullptr, and each test
        // that touches it calls require_sshd first.
        if (!qx::testing::SshdFixture::unavailable()) sshd = new qx::testing::SshdFixture();
    }
    static void TearDownTestSuite() {
        // Deletion runs in reverse order of creation; `sshd` may still be nullptr here, and
        // deleting a null pointer does nothing.
        delete sshd;
        delete service;
        delete config_home;
    }
    void require_sshd() {
        // `unavailable()` yields an optional reason, and a present reason is streamed into the
        // skip message.
        if (auto reason = qx::testing::SshdFixture::unavailable()) GTEST_SKIP() << *reason;
    }
    static qx::testing::HttpResponse probe(const std::string& password) {
        // The connection JSON is built with the given password, so a wrong one is checked by a
        // real SSH login against the loopback sshd.
        return service->send("POST", "/api/device-management/probe-desktop-users",
                             sshd->connection(password).dump());
    }
    // A finished deployment of the SSH step, so the history knows the device.
    static std::string remote_deployment() {
        // Deploys with the sshd's real password and deploy_target "remote", so the history records
        // the sshd as this deployment's device.
        auto id = qx::testing::start_step(*service, "deploy_demo", "remote_hello",
                                          sshd->connection(sshd->password()),
                                          {{"deploy_target", "remote"}});
        // Waits for the step's messages to end, so the returned id names a finished deployment
        // that the kiosk route can look up.
        qx::testing::follow(*service, id);
        return id;
    }

    static inline qx::testing::TempDir* config_home = nullptr;
    static inline ServiceProcess* service = nullptr;
    static inline qx::testing::SshdFixture* sshd = nullptr;
};

TEST_F(DeviceManagementApi, ProbeListsTheSshUserAsTheDefaultDesktopUser) {
    require_sshd();
    auto answer = probe(sshd->password());
    ASSERT_EQ(answer.status, 200) << answer.body;
    // `defaults` counts users flagged as default, and `found` records whether the SSH user is one
    // of them.
    int defaults = 0;
    bool found = false;
    const auto users = answer.json()["users"];
    for (const auto& user : users) {
        // Adding a bool to an int adds 1 for true, so after the loop `defaults` equals the number
        // of users with is_default set.
        defaults += user["is_default"].get<bool>();
        // `found` takes the matching user's own flag, so a listed but non-default SSH user still
        // leaves it false.
        if (user["username"] == sshd->user()) found = user["is_default"].get<bool>();
        EXPECT_NE(user["username"], "root") << "uid 0 is no desktop user";
        EXPECT_NE(user["username"], "nobody");
    }
    EXPECT_TRUE(found) << answer.body;
    EXPECT_EQ(defaults, 1) << answer.body;
    // Searches the service's whole log output for the literal password text.
    EXPECT_EQ(service->log().find(sshd->password()), std::string::npos)
        << "the password is never logged";
}

TEST_F(DeviceManagementApi, WrongPasswordIsAClearErrorForProbeAndKiosk) {
    require_sshd();
    auto refused = probe("not-the-password");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.json()["detail"].get<std::string>().find("Authentication failed"),
              std::string::npos)
        << refused.body;

    // The deployment itself is made with the correct password, so the 400 below comes from the
    // kiosk request's own wrong password.
    auto kiosk = apply_kiosk(*service, remote_deployment(),
                             {{"enabled", true},
                              {"kiosk_user", nullptr},
                              {"app_url", "http://127.0.0.1:8080/"},
                              {"password", "not-the-password"},
                              {"mode", "kiosk"}});
    EXPECT_EQ(kiosk.status, 400);
    EXPECT_NE(kiosk.json()["detail"].get<std::string>().find("Authentication failed"),
              std::string::npos)
        << kiosk.body;
    // Neither the error body nor the log may echo back the rejected password.
    EXPECT_EQ(kiosk.body.find("not-the-password"), std::string::npos);
    EXPECT_EQ(service->log().find("not-the-password"), std::string::npos);
}

TEST_F(DeviceManagementApi, KioskWritesTheAutostartEntryForTheDeploymentsDevice) {
    require_sshd();
    // The `$(id)` and the double quotes test that the entry escapes shell and quote characters
    // instead of writing them through raw.
    const std::string url = "http://127.0.0.1:8080/app?name=$(id)&x=\"q\"";
    auto answer = apply_kiosk(*service, remote_deployment(),
                              {{"enabled", true},
                               {"kiosk_user", sshd->user()},
                               {"app_url", url},
                               {"password", sshd->password()},
                               {"mode", "fullscreen"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["success"], true);
    EXPECT_NE(answer.json()["message"].get<std::string>().find("Reboot"), std::string::npos);

    auto entry =
        qx::testing::read_text(sshd->home() / ".config" / "autostart" / "orvanta-kiosk.desktop");
    EXPECT_NE(entry.find("\"--start-fullscreen\""), std::string::npos) << entry;
    EXPECT_NE(entry.find(" \"http://127.0.0.1:8080/app?name=\\\\$(id)&x=\\\\\"q\\\\\"\"\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(service->log().find(sshd->password()), std::string::npos);

    // Switching it off removes the entry again.
    auto off = apply_kiosk(*service, remote_deployment(),
                           {{"enabled", false}, {"password", sshd->password()}});
    // Disabling is sent with only `enabled` and `password`, so turning the kiosk off needs no URL,
    // user or mode.
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_FALSE(fs::exists(sshd->home() / ".config" / "autostart" / "orvanta-kiosk.desktop"));
}

TEST_F(DeviceManagementApi, LocalDeploymentWritesForTheCurrentUserHere) {
    // A nullptr connection runs the step on this machine, so the kiosk entry is written for the
    // current user and not over SSH.
    auto id = qx::testing::start_step(*service, "deploy_demo", "say_hello", nullptr,
                                      {{"user_inputs", {{"greeting", "Hi"}}}});
    qx::testing::follow(*service, id);
    auto answer = apply_kiosk(*service, id,
                              {{"enabled", true},
                               {"kiosk_user", nullptr},
                               {"app_url", "http://localhost:3000"},
                               {"password", nullptr},
                               {"mode", "kiosk"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The entry lands under XDG_CONFIG_HOME/autostart, which is config_home and not ~/.config.
    auto entry =
        qx::testing::read_text(config_home->path() / "autostart" / "orvanta-kiosk.desktop");
    EXPECT_NE(entry.find("\"--kiosk\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"http://localhost:3000\""), std::string::npos) << entry;

    // The solution names no URL, so an empty one cannot be filled in.
    auto no_url = apply_kiosk(*service, id, {{"enabled", true}, {"app_url", nullptr}});
    EXPECT_EQ(no_url.status, 400) << no_url.body;
    EXPECT_NE(no_url.json()["detail"].get<std::string>().find("No URL"), std::string::npos);
}

TEST_F(DeviceManagementApi, RefusesUnknownDeploymentsAndBadValues) {
    // An id with no deployment behind it gives 404, even though its body would pass, so an unknown
    // deployment is what gets reported.
    auto unknown = apply_kiosk(*service, "0123456789abcdef", {{"enabled", true}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_NE(unknown.json()["detail"].get<std::string>().find("not found"), std::string::npos);

    auto id = qx::testing::start_step(*service, "deploy_demo", "say_hello", nullptr,
                                      {{"user_inputs", {{"greeting", "Hi"}}}});
    qx::testing::follow(*service, id);
    // Each body breaks one rule: a newline in the URL, a non-HTTP scheme, an unknown mode, a user
    // name beginning with a dash, `enabled` missing, `enabled` as a string, and an array in place
    // of an object.
    const json bad_bodies[] = {
        {{"enabled", true}, {"app_url", "http://a\nExec=rm -rf ~"}},
        {{"enabled", true}, {"app_url", "file:///etc/passwd"}},
        {{"enabled", true}, {"app_url", "http://a"}, {"mode", "tiled"}},
        {{"enabled", true}, {"app_url", "http://a"}, {"kiosk_user", "-oProxyCommand=x"}},
        {{"app_url", "http://a"}}, // without `enabled` nothing is switched on
        {{"enabled", "yes"}, {"app_url", "http://a"}},
        json::array(),
    };
    for (const auto& body : bad_bodies) {
        auto answer = apply_kiosk(*service, id, body);
        // All of these bodies must answer 422 with a `detail` field, which keeps them apart from
        // the 400 given for authentication and URL failures.
        EXPECT_EQ(answer.status, 422) << body.dump() << " " << answer.body;
        EXPECT_TRUE(answer.json().contains("detail"));
    }
    // A probe body that has a host but no user name is rejected as malformed.
    auto missing = service->send("POST", "/api/device-management/probe-desktop-users",
                                 json{{"host", "h"}}.dump());
    EXPECT_EQ(missing.status, 422) << "no user name";
}

} // namespace
