// The remote Docker step and the devices page's remote endpoints over a real sshd on
// loopback, whose sessions reach a private Docker engine through DOCKER_HOST: the files go
// over SFTP, Compose runs there, and the app is listed, stopped, reconfigured, updated to
// a rebuilt tag and removed; with Compose v1 and v2.
#include "docker_engine/engine_test_support.h"
#include "support/sshd_fixture.h"

namespace {

using nlohmann::json;
using qx::testing::Compose;
using qx::testing::DockerEngine;
using qx::testing::inspect;
using qx::testing::ServiceProcess;
using qx::testing::SshdFixture;

const std::string kApi = "/api/docker-devices/";

// Everything is set up inside the test: the sshd needs the engine's client environment, and the
// engine needs the sshd's user.
class RemoteEngine : public testing::TestWithParam<Compose> {};

TEST_P(RemoteEngine, DeployedAppGoesThroughItsWholeLife) {
    // Skipped before an engine is made when there is no sshd.
    if (auto reason = SshdFixture::unavailable()) GTEST_SKIP() << *reason;
    DockerEngine engine(GetParam());
    QX_REQUIRE_ENGINE(engine);
    engine.build_image(qx::testing::kEngineImage, "1");
    auto session_environment = engine.client_environment();
    // A minimal PATH makes a remote `docker` the system one, which reaches the private engine
    // through the DOCKER_HOST of the client environment.
    session_environment["PATH"] = "/usr/bin:/bin";
    SshdFixture sshd(session_environment);
    // The sshd account is only known once the fixture exists, and it needs access to the engine
    // before any session runs docker.
    engine.allow_user(sshd.user());
    ServiceProcess service(qx::testing::engine_service_options(engine));
    auto connection = sshd.connection(sshd.password());
    auto post = [&](const std::string& path, const json& body) {
        return service.send("POST", kApi + path, body.dump());
    };

    auto check = post("connect", connection);
    ASSERT_EQ(check.status, 200) << check.body;
    EXPECT_FALSE(check.json()["device"]["docker_version"].get<std::string>().empty());

    // The remote step takes the connection fields and the app's inputs in one object.
    auto inputs = connection;
    inputs["web_port"] = "9300";
    auto messages = qx::testing::follow(
        service, qx::testing::start_step(service, "engine_app", "app_remote", inputs));
    ASSERT_EQ(qx::testing::final_status(messages), "completed")
        << json(qx::testing::log_lines(messages)).dump(2);

    auto apps = post("managed-apps", connection).json()["apps"];
    ASSERT_EQ(apps.size(), 1u) << apps;
    EXPECT_EQ(apps[0]["device_id"], "127.0.0.1");
    const std::string name = apps[0]["containers"][0]["container_name"];
    // Also shows which Compose generation ran on the remote side.
    EXPECT_EQ(name, qx::testing::compose_container_name(GetParam(), "web"));
    ASSERT_EQ(post("container-action?container_name=" + name + "&action=stop", connection).status,
              200);
    EXPECT_EQ(inspect(engine, name, "{{.State.Status}}"), "exited");

    // Unlike the local endpoint, the PUT carries the connection next to the values.
    auto saved =
        service.send("PUT", kApi + "config/engine_app",
                     json{{"values", {{"web_port", "9301"}}}, {"connection", connection}}.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    apps = post("managed-apps", connection).json()["apps"];
    ASSERT_EQ(apps.size(), 1u) << apps;
    // Looked up again, since the save recreated the container.
    const std::string recreated = apps[0]["containers"][0]["container_name"];
    EXPECT_EQ(inspect(engine, recreated, "{{.State.Status}}"), "running");
    EXPECT_NE(inspect(engine, recreated, "{{json .Config.Env}}").find("WEB_PORT=9301"),
              std::string::npos);

    const auto rebuilt = engine.build_image(qx::testing::kEngineImage, "2");
    auto updated = post("check-update?container_name=" + recreated, connection);
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json()["recreated"], true) << updated.body;
    apps = post("managed-apps", connection).json()["apps"];
    ASSERT_EQ(apps.size(), 1u) << apps;
    EXPECT_EQ(inspect(engine, apps[0]["containers"][0]["container_name"], "{{.Image}}"), rebuilt);

    // No container_names are given, unlike in the local test; the solution id alone names what to
    // remove.
    auto removed = post("remove-app?solution_id=engine_app&remove_images=true&remove_volumes=true",
                        connection);
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.json()["success"], true) << removed.body;
    EXPECT_EQ(post("managed-apps", connection).json()["apps"], json::array());
    // The password must not appear anywhere in the service log after the whole life cycle.
    EXPECT_EQ(service.log().find(sshd.password()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Compose, RemoteEngine, testing::ValuesIn(qx::testing::kBothComposes),
                         qx::testing::compose_name);

} // namespace
