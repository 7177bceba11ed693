// The devices page's remote Docker endpoints over a real sshd on loopback, with the
// stand-in `docker` on the remote side's PATH: connecting (and a wrong password), then the
// app a real remote deployment left behind: listed, stopped, reconfigured; a container we
// did not deploy is refused. Passwords never appear in answers or logs.
#include <gtest/gtest.h>

#include "docker_devices/stand_in_state.h"
#include "support/deployment_client.h"
#include "support/service_process.h"
#include "support/sshd_fixture.h"

namespace {

using nlohmann::json;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

// Every request in this suite is a POST under this prefix, with the SSH connection as JSON in its
// body.
const std::string kApi = "/api/docker-devices/";

// One sshd, one state directory and one service process serve the whole suite. A test that depends
// on the containers or the call log must therefore reset that state first.
class RemoteDocker : public testing::Test {
protected:
    // Runs once, before any test. When sshd is unavailable it returns early and leaves all three
    // pointers null; SetUp then skips every test, so nothing dereferences them. Sessions get a
    // PATH with kDockerStandIn first, so a remote `docker` resolves there, and
    // DOCKER_STAND_IN_STATE points that program at the shared directory.
    static void SetUpTestSuite() {
        if (qx::testing::SshdFixture::unavailable()) return;
        state = new qx::testing::StandInState;
        sshd = new qx::testing::SshdFixture(
            {{"PATH", qx::testing::kDockerStandIn.string() + ":/usr/bin:/bin"},
             {"DOCKER_STAND_IN_STATE", state->path().string()}});
        ServiceOptions options;
        options.environment = {{"QX_SOLUTIONS_DIR", qx::testing::kDockerDevicesCatalog.string()}};
        service = new ServiceProcess(options);
    }
    // Deleting a null pointer does nothing, so this also holds when SetUpTestSuite returned early.
    static void TearDownTestSuite() {
        delete service;
        delete sshd;
        delete state;
    }
    // A skip in SetUpTestSuite does not skip the tests themselves, so each test checks again and
    // reports the reason.
    void SetUp() override {
        if (auto reason = qx::testing::SshdFixture::unavailable()) GTEST_SKIP() << *reason;
    }
    static json connection(const std::string& password) { return sshd->connection(password); }
    static qx::testing::HttpResponse post(const std::string& path, const json& body) {
        return service->send("POST", kApi + path, body.dump());
    }

    static inline qx::testing::StandInState* state = nullptr;
    static inline qx::testing::SshdFixture* sshd = nullptr;
    static inline ServiceProcess* service = nullptr;
};

// A wrong password gives 400 and the right one gives 200 with the machine's details. Requests with
// missing fields, or with an option-like host, are refused as invalid with 422.
TEST_F(RemoteDocker, ConnectChecksTheLoginAndNamesTheMachine) {
    auto wrong = post("connect", connection("not-the-password"));
    EXPECT_EQ(wrong.status, 400) << wrong.body;
    EXPECT_NE(wrong.json()["detail"].get<std::string>().find("Authentication failed"),
              std::string::npos)
        << wrong.body;
    // The rejected password must not be echoed back in the error body.
    EXPECT_EQ(wrong.body.find("not-the-password"), std::string::npos);

    auto right = post("connect", connection(sshd->password()));
    ASSERT_EQ(right.status, 200) << right.body;
    EXPECT_EQ(right.json()["success"], true);
    EXPECT_EQ(right.json()["device"]["docker_version"], "24.0.7");
    EXPECT_FALSE(right.json()["device"]["hostname"].get<std::string>().empty());

    EXPECT_EQ(post("connect", json::object()).status, 422);
    // A host beginning with '-' would be read as an option if it reached an ssh command line, so
    // it must be refused like any malformed field.
    EXPECT_EQ(post("connect", {{"host", "-oProxyCommand=x"}, {"username", "u"}}).status, 422);
}

TEST_F(RemoteDocker, DeployedAppIsListedActedOnAndReconfigured) {
    // reset deletes the daemon, containers, images, registry and calls.log files, so nothing from
    // an earlier test leaks in. The seeded row has an empty solution, so it carries none of our
    // labels.
    state->reset();
    state->set_containers({{.name = "someone-elses", .solution = ""}});
    auto deploy_connection = connection(sshd->password());
    deploy_connection["web_port"] = "9300";
    // An empty id means the step never started, so following it would be meaningless.
    auto id = qx::testing::start_step(*service, "dd_stack", "stack_remote", deploy_connection);
    ASSERT_FALSE(id.empty());
    auto messages = qx::testing::follow(*service, id);
    // On failure, the step's log lines are printed as indented JSON.
    ASSERT_EQ(qx::testing::final_status(messages), "completed")
        << json(qx::testing::log_lines(messages)).dump(2);

    auto listed = post("managed-apps", connection(sshd->password()));
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto apps = listed.json()["apps"];
    // Only the deployed app counts; someone-elses is left out because it has no solution label.
    ASSERT_EQ(apps.size(), 1u) << apps;
    EXPECT_EQ(apps[0]["solution_id"], "dd_stack");
    EXPECT_EQ(apps[0]["device_id"], "127.0.0.1");
    ASSERT_EQ(apps[0]["containers"].size(), 1u);
    const std::string name = apps[0]["containers"][0]["container_name"];

    auto stopped = post("container-action?container_name=" + name + "&action=stop",
                        connection(sshd->password()));
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    // The app's status follows its only container, which is now stopped.
    EXPECT_EQ(post("managed-apps", connection(sshd->password())).json()["apps"][0]["status"],
              "exited");
    EXPECT_EQ(post("container-action?container_name=someone-elses&action=stop",
                   connection(sshd->password()))
                  .status,
              403);

    // The config read wants the connection nested under "connection" rather than as the whole
    // body.
    auto config = post("config/dd_stack", {{"connection", connection(sshd->password())}});
    ASSERT_EQ(config.status, 200) << config.body;
    // The first field is web_port, and it shows the 9300 given at deployment.
    EXPECT_EQ(config.json()["config"]["fields"][0]["current_value"], "9300");
    auto saved = service->send(
        "PUT", kApi + "config/dd_stack",
        json{{"values", {{"web_port", "9301"}}}, {"connection", connection(sshd->password())}}
            .dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    // calls.log records each remote docker call, so this entry proves the saved value reached a
    // forced recreation as WEB_PORT=9301.
    EXPECT_NE(state->read("calls.log").find("up -d --force-recreate | WEB_PORT=9301"),
              std::string::npos)
        << state->read("calls.log");
    // Checked across every call above: the service log never contains the password.
    EXPECT_EQ(service->log().find(sshd->password()), std::string::npos);
}

} // namespace
