// SSH against a real sshd on a loopback port: the connection test (success, wrong
// password, changed host key), a script deployment and a Docker deployment over SSH.
// Passwords never appear in logs or answers.
#include <gtest/gtest.h>

#include <thread>

#include "deploy/machine.h"
#include "ssh/shell_quote.h"
#include "support/deployment_client.h"
#include "support/service_process.h"
#include "support/sshd_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

// This catalogue is given to the shared service through QX_SOLUTIONS_DIR.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/deploy/catalog";
// This fixture directory is put first on PATH for sshd sessions, so the docker command a remote
// step runs resolves there and records its containers in the state directory.
const fs::path kStandIn = QX_TEST_FIXTURES_DIR "/docker-stand-in";

TEST(ShellQuoting, ValuesStaySingleWords) {
    // Every value is wrapped in single quotes. An embedded quote closes the quoting, adds an
    // escaped quote and reopens, so 'it'\''s' is one shell word; inside the quotes, $(...),
    // backticks and backslashes stay literal.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"$(reboot); `id` \"x\" \\n", "'$(reboot); `id` \"x\" \\n'"},
    };
    for (const auto& [value, quoted] : cases)
        EXPECT_EQ(qx::ssh::shell_quote(value), quoted);
    // The project name, the environment value and the directory each hold characters that would
    // split or run code if left unquoted.
    qx::deploy::MachineCommand command;
    command.argv = {"docker", "compose", "-p", "a b"};
    command.environment = {{"PORT", "1; rm -rf /"}};
    command.working_dir = "dir with 'quote'";
    command.privileged = true;
    // This pair of flags gives the sudo form after cd: -S reads the password from standard input,
    // and the empty -p prompt keeps sudo from printing one. Each argv word is quoted, as are
    // environment values, but not variable names.
    EXPECT_EQ(qx::deploy::remote_command_text(command, false, true),
              "cd 'dir with '\\''quote'\\''' && sudo -S -p '' env PORT='1; rm -rf /' 'docker' "
              "'compose' '-p' 'a b'");
    // With the flags the other way round, sudo is left out even though privileged is set.
    EXPECT_EQ(qx::deploy::remote_command_text(command, true, false),
              "cd 'dir with '\\''quote'\\''' && env PORT='1; rm -rf /' 'docker' 'compose' '-p' "
              "'a b'");
}

// One sshd, one service and one state directory are created for the whole suite and shared by
// every test, so the tests see each other's effects on the remote home and on the service's data
// directory.
class SshApi : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // When sshd is unavailable nothing is created and the pointers stay null; SetUp then skips
        // each test, so none of them dereferences the pointers.
        if (qx::testing::SshdFixture::unavailable()) return;
        state = new qx::testing::TempDir;
        // The state directory is made writable by everyone, so processes started through sshd can
        // record there whatever user they run as.
        fs::permissions(state->path(), fs::perms::all);
        sshd = new qx::testing::SshdFixture({{"PATH", kStandIn.string() + ":/usr/bin:/bin"},
                                             {"DOCKER_STAND_IN_STATE", state->path().string()}});
        ServiceOptions options;
        options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()}};
        service = new ServiceProcess(options);
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so teardown also works when setup returned early.
        delete service;
        delete sshd;
        delete state;
    }
    void SetUp() override {
        if (auto reason = qx::testing::SshdFixture::unavailable()) GTEST_SKIP() << *reason;
    }
    static json connection(const std::string& password) { return sshd->connection(password); }

    static inline qx::testing::TempDir* state = nullptr;
    static inline qx::testing::SshdFixture* sshd = nullptr;
    static inline ServiceProcess* service = nullptr;
};

TEST_F(SshApi, ConnectionTestChecksPasswordAndRemembersTheHostKey) {
    // A wrong password gives 400 with a detail naming the authentication failure, and the body
    // must not echo the password back.
    auto wrong = service->send("POST", "/api/devices/test-connection",
                               connection("not-the-password").dump());
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.json()["detail"].get<std::string>().find("Authentication failed"),
              std::string::npos)
        << wrong.body;
    EXPECT_EQ(wrong.body.find("not-the-password"), std::string::npos);

    auto right =
        service->send("POST", "/api/devices/test-connection", connection(sshd->password()).dump());
    ASSERT_EQ(right.status, 200) << right.body;
    EXPECT_EQ(right.json()["success"], true);
    // The first successful connection stores the host key in the service's known_hosts, in the
    // [host]:port form used for a non-default port.
    auto known = qx::testing::read_text(service->data_dir() / "ssh" / "known_hosts");
    EXPECT_NE(known.find("[127.0.0.1]:" + std::to_string(sshd->port())), std::string::npos)
        << known;

    // With a changed host key the connection is refused, and known_hosts must stay exactly as it
    // was.
    sshd->change_host_key();
    auto changed =
        service->send("POST", "/api/devices/test-connection", connection(sshd->password()).dump());
    EXPECT_EQ(changed.status, 400);
    EXPECT_NE(changed.json()["detail"].get<std::string>().find("host key"), std::string::npos)
        << changed.body;
    EXPECT_EQ(qx::testing::read_text(service->data_dir() / "ssh" / "known_hosts"), known)
        << "a changed key must not replace the remembered one";
    // Forgetting the machine (as the message says) lets it in again.
    fs::remove(service->data_dir() / "ssh" / "known_hosts");
    EXPECT_EQ(
        service->send("POST", "/api/devices/test-connection", connection(sshd->password()).dump())
            .status,
        200);
    // After all these connections, the service log must not contain the real password.
    EXPECT_EQ(service->log().find(sshd->password()), std::string::npos);
}

TEST_F(SshApi, ScriptStepRunsOnTheRemoteMachine) {
    // The step remote_hello of deploy_demo runs on the remote target. The greeting holds a quote
    // and $(id) to show it reaches the script unexpanded.
    auto id = qx::testing::start_step(
        *service, "deploy_demo", "remote_hello", connection(sshd->password()),
        {{"deploy_target", "remote"}, {"user_inputs", {{"greeting", "it's $(id)"}}}});
    auto messages = qx::testing::follow(*service, id);
    ASSERT_EQ(qx::testing::final_status(messages), "completed")
        << json(qx::testing::log_lines(messages)).dump(2);
    // Runs in its own upload directory, with the input passed literally.
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "it's $(id), world from " + id));
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "target 'remote'"));
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "helper present: yes"));
    // The per-deployment upload directory under the remote home, named by the deployment id, no
    // longer exists after the run.
    EXPECT_FALSE(fs::exists(sshd->home() / ".orvanta" / "deployments" / id))
        << "the upload directory is removed afterwards";
    // Neither the progress messages nor the service log carry the password.
    EXPECT_EQ(json(messages).dump().find(sshd->password()), std::string::npos);
    EXPECT_EQ(service->log().find(sshd->password()), std::string::npos);
}

TEST_F(SshApi, WrongPasswordFailsTheDeploymentWithAReason) {
    // With a bad password the deployment still starts, but it ends failed, and its messages give
    // the authentication reason.
    auto id = qx::testing::start_step(*service, "deploy_demo", "remote_hello",
                                      connection("wrong-pass"), {{"deploy_target", "remote"}});
    auto messages = qx::testing::follow(*service, id);
    EXPECT_EQ(qx::testing::final_status(messages), "failed");
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "Authentication failed"));
}

TEST_F(SshApi, DockerStepUploadsItsFilesAndComposesRemotely) {
    // The Docker step copies its compose file under the remote home, writes a labels file carrying
    // the solution id, and the compose run leaves a container in the state directory.
    auto id = qx::testing::start_step(*service, "deploy_demo", "stack_remote",
                                      connection(sshd->password()));
    auto messages = qx::testing::follow(*service, id);
    ASSERT_EQ(qx::testing::final_status(messages), "completed")
        << json(qx::testing::log_lines(messages)).dump(2);
    auto dir = sshd->home() / "orvanta" / "deploy_demo";
    EXPECT_TRUE(fs::exists(dir / "deploy" / "docker" / "compose.yaml"));
    auto labels = qx::testing::read_text(dir / ".orvanta-labels.yaml");
    EXPECT_NE(labels.find("orvanta.solution_id: \"deploy_demo\""), std::string::npos) << labels;
    auto containers = qx::testing::read_text(state->path() / "containers");
    // The underscore in the solution id appears as a hyphen in the container name.
    EXPECT_NE(containers.find("orvanta-deploy-demo-web-1"), std::string::npos) << containers;
}

TEST_F(SshApi, RemoteSystemMonitorSampleInstallsAndRemovesOverSsh) {
    // The shipped SSH sample against the test machine: a monitor process starts, writes
    // its figures, and is gone again after the remove step.
    ServiceOptions options;
    // A second service is pointed at the shipped solutions directory but uses the suite's sshd,
    // with the interval and sample count passed as inputs.
    options.environment = {{"QX_SOLUTIONS_DIR", QX_TEST_FIXTURES_DIR "/../../../solutions"}};
    ServiceProcess samples(options);
    auto id = qx::testing::start_step(
        samples, "remote_system_monitor", "install_monitor", connection(sshd->password()),
        {{"deploy_target", "remote"},
         {"user_inputs", {{"interval_seconds", "10"}, {"keep_samples", "100"}}}});
    // The install gets up to 90 seconds to finish.
    auto messages = qx::testing::follow(samples, id, std::chrono::seconds(90));
    ASSERT_EQ(qx::testing::final_status(messages), "completed")
        << json(qx::testing::log_lines(messages)).dump(2);
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "First sample:"));
    auto app_dir = sshd->home() / ".local" / "share" / "orvanta-sysmon";
    auto pid = qx::testing::read_text(app_dir / "sysmon.pid");
    ASSERT_FALSE(pid.empty());
    // Trailing newlines are trimmed before the pid is used in a /proc path; a file of nothing but
    // newlines becomes empty.
    pid.erase(pid.find_last_not_of("\n") + 1);
    EXPECT_TRUE(fs::exists("/proc/" + pid));

    auto removal =
        qx::testing::start_step(samples, "remote_system_monitor", "remove_monitor",
                                connection(sshd->password()), {{"deploy_target", "remote"}});
    EXPECT_EQ(qx::testing::final_status(qx::testing::follow(samples, removal)), "completed");
    EXPECT_FALSE(fs::exists(app_dir));
    // This polls for up to 100 × 20 ms = 2 seconds until the process entry is gone or its cmdline
    // is empty, as it is for an exited process not yet reaped.
    for (int i = 0; i < 100 && fs::exists("/proc/" + pid + "/cmdline") &&
                    !qx::testing::read_text("/proc/" + pid + "/cmdline").empty();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(!fs::exists("/proc/" + pid) ||
                qx::testing::read_text("/proc/" + pid + "/cmdline").empty())
        << "the monitor still runs";
}

TEST_F(SshApi, RemoteSerialPortListing) {
    auto answer =
        service->send("POST", "/api/devices/serial-ports", connection(sshd->password()).dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(answer.json()["ports"].is_array());
}

} // namespace
