// Docker steps against the stand-in `docker` on PATH (no Docker engine runs here): the
// pre-checks report each problem with its fix action, a restart with the flag performs
// the fix, and the compose run gets the inputs and the solution label.
#include <gtest/gtest.h>

#include "support/deployment_client.h"
#include "support/path_without.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

// Passed to the service as QX_SOLUTIONS_DIR; every test here runs the stack_local step of its
// deploy_demo solution.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/deploy/catalog";
const fs::path kStandIn = QX_TEST_FIXTURES_DIR "/docker-stand-in";

// All tests share one service process and one state directory. SetUp resets the state files, so
// each test sets up only the files it needs.
class DockerSteps : public testing::Test {
protected:
    static void SetUpTestSuite() {
        state = new qx::testing::TempDir;
        ServiceOptions options;
        options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()},
                               {"DOCKER_STAND_IN_STATE", state->path().string()},
                               {"PATH", kStandIn.string() + ":/usr/bin:/bin"}};
        service = new ServiceProcess(options);
    }
    // The service is deleted first, while the state directory it was pointed at still exists.
    static void TearDownTestSuite() {
        delete service;
        delete state;
    }
    // fs::remove returns false for a file that is absent, so a test that left no file does not
    // fail this step. Tests that never call set_daemon run without a daemon file, and the
    // completing tests show that compose still runs then.
    void SetUp() override {
        for (const char* file : {"daemon", "containers", "calls.log"})
            fs::remove(state->path() / file);
    }
    static void set_daemon(const std::string& mode) {
        qx::testing::write_text(state->path() / "daemon", mode);
    }
    static std::string read_state(const char* file) {
        return qx::testing::read_text(state->path() / file);
    }

    static inline qx::testing::TempDir* state = nullptr;
    static inline ServiceProcess* service = nullptr;
};

TEST_F(DockerSteps, PreChecksReportTheProblemWithItsFix) {
    // `containers` holds tab-separated lines of container name, project and solution id.
    struct Case {
        const char* daemon;
        const char* containers;
        const char* fix_action;
        const char* message;
    };
    // In the third case the daemon is running, but a deploy_demo container from another project is
    // in the way. That asks for replace_containers, and the message must name the container.
    const Case cases[] = {
        {"stopped", "", "start_docker", "not running"},
        {"denied", "", "fix_docker_permission", "permission denied"},
        {"running", "old-web\tolder-project\tdeploy_demo\n", "replace_containers", "old-web"},
    };
    // The cases run one after another on the shared service, and calls.log is not cleared between
    // them. So the final check also covers compose calls left by earlier cases.
    for (const auto& c : cases) {
        set_daemon(c.daemon);
        qx::testing::write_text(state->path() / "containers", c.containers);
        auto id = qx::testing::start_step(*service, "deploy_demo", "stack_local");
        auto messages = qx::testing::follow(*service, id);
        auto notices = qx::testing::of_type(messages, "docker_not_installed");
        // An ASSERT inside the loop ends the whole test at the first case that fails; the daemon
        // mode is streamed to show which case it was.
        ASSERT_EQ(notices.size(), 1u) << c.daemon;
        EXPECT_EQ(notices[0]["fix_action"], c.fix_action);
        EXPECT_EQ(notices[0]["can_auto_fix"], true);
        EXPECT_NE(notices[0]["message"].get<std::string>().find(c.message), std::string::npos)
            << notices[0];
        EXPECT_EQ(qx::testing::of_type(messages, "pre_check_failed").size(), 1u);
        EXPECT_EQ(qx::testing::final_status(messages), "failed");
        EXPECT_EQ(read_state("calls.log").find("compose -p"), std::string::npos)
            << "compose ran despite the failed pre-check";
    }
}

// Of the two containers, only the one that belongs to deploy_demo under another project must go.
// The other solution's container must stay untouched.
TEST_F(DockerSteps, RestartWithReplaceFlagRemovesOldContainersAndStartsLabelledOnes) {
    qx::testing::write_text(state->path() / "containers",
                            "old-web\tolder-project\tdeploy_demo\nother\tx\tanother_solution\n");
    // With auto_replace_containers the step performs the replacement itself instead of stopping
    // with a notice. The web_port input must reach compose as WEB_PORT.
    auto id = qx::testing::start_step(*service, "deploy_demo", "stack_local",
                                      {{"web_port", "9099"}, {"auto_replace_containers", true}});
    auto messages = qx::testing::follow(*service, id);
    ASSERT_EQ(qx::testing::final_status(messages), "completed")
        << json(qx::testing::log_lines(messages)).dump(2);
    EXPECT_TRUE(qx::testing::of_type(messages, "docker_not_installed").empty());
    EXPECT_EQ(qx::testing::of_type(messages, "pre_check_passed").size(), 1u);
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "Container orvanta-deploy-demo-web-1"));

    auto containers = read_state("containers");
    EXPECT_EQ(containers.find("old-web"), std::string::npos) << containers;
    EXPECT_NE(containers.find("other\tx\tanother_solution"), std::string::npos) << containers;
    EXPECT_NE(containers.find("orvanta-deploy-demo-web-1\torvanta-deploy-demo\tdeploy_demo"),
              std::string::npos)
        << containers;
    auto calls = read_state("calls.log");
    EXPECT_NE(calls.find("rm -f old-web"), std::string::npos) << calls;
    // The expected entry pairs the compose arguments with WEB_PORT=9099, which comes from the
    // web_port input.
    EXPECT_NE(calls.find("up -d --remove-orphans | WEB_PORT=9099"), std::string::npos) << calls;
}

// A container that already belongs to the very project being deployed is not treated as a
// conflict, so no replace_containers notice appears.
TEST_F(DockerSteps, RedeployOfTheSameProjectNeedsNoFix) {
    qx::testing::write_text(state->path() / "containers",
                            "orvanta-deploy-demo-web-1\torvanta-deploy-demo\tdeploy_demo\n");
    auto id = qx::testing::start_step(*service, "deploy_demo", "stack_local");
    EXPECT_EQ(qx::testing::final_status(qx::testing::follow(*service, id)), "completed");
}

TEST(DockerMissing, StepReportsInstallDocker) {
    qx::testing::TempDir state;
    qx::testing::PathWithout no_docker({"docker", "docker-compose"});
    ServiceOptions options;
    options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()},
                           {"DOCKER_STAND_IN_STATE", state.path().string()},
                           {"PATH", no_docker.path()}};
    ServiceProcess service(options);
    auto id = qx::testing::start_step(service, "deploy_demo", "stack_local");
    auto notices = qx::testing::of_type(qx::testing::follow(service, id), "docker_not_installed");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["fix_action"], "install_docker");
    EXPECT_EQ(notices[0]["can_auto_fix"], true);
    // The failure is read from the stored deployment record rather than from the streamed
    // messages.
    EXPECT_EQ(qx::testing::deployment_record(service, id)["status"], "failed");
}

} // namespace
