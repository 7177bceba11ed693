// The automatic Docker fixes, end to end: a step that failed its pre-check is started
// again with the fix flag, the fix runs (stand-ins for systemctl, usermod and apt-get
// record it and change the stand-in daemon's state) and the deployment completes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/deployment_client.h"
#include "support/path_without.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/deploy/catalog";
const fs::path kDockerStandIn = QX_TEST_FIXTURES_DIR "/docker-stand-in";
const fs::path kFixStandIns = QX_TEST_FIXTURES_DIR "/docker-fix-stand-ins";

struct FixCase {
    const char* name;
    const char* daemon;       // stand-in daemon state before the fix; "" = docker missing
    const char* fix_action;   // what the pre-check asks for
    const char* recorded_fix; // the command the fix ran
};

class DockerFixes : public testing::TestWithParam<FixCase> {};

TEST_P(DockerFixes, RestartWithTheFlagPerformsTheFixAndCompletes) {
    // Without root the fixes go through `sudo -n`, which would reach the real commands.
    if (::geteuid() != 0) GTEST_SKIP() << "the privileged fixes are only exercised as root";
    const auto& c = GetParam();
    qx::testing::TempDir state;
    const bool installed = *c.daemon != '\0';
    if (installed) qx::testing::write_text(state.path() / "daemon", c.daemon);
    // The machine's own Docker (if any) stays out of reach: the stand-ins play it.
    qx::testing::PathWithout no_docker({"docker", "docker-compose"});
    ServiceOptions options;
    options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()},
                           {"DOCKER_STAND_IN_STATE", state.path().string()},
                           {"PATH", kFixStandIns.string() + ":" + (state.path() / "bin").string() +
                                        ":" + (installed ? kDockerStandIn.string() + ":" : "") +
                                        no_docker.path()}};
    ServiceProcess service(options);

    auto first = qx::testing::follow(
        service, qx::testing::start_step(service, "deploy_demo", "stack_local"));
    auto notices = qx::testing::of_type(first, "docker_not_installed");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["fix_action"], c.fix_action);

    auto again =
        qx::testing::follow(service, qx::testing::start_step(service, "deploy_demo", "stack_local",
                                                             {{"auto_install_docker", true}}));
    EXPECT_EQ(qx::testing::final_status(again), "completed")
        << nlohmann::json(qx::testing::log_lines(again)).dump(2);
    EXPECT_TRUE(qx::testing::of_type(again, "docker_not_installed").empty());
    EXPECT_TRUE(qx::testing::any_line_contains(again, std::string("Fix applied: ") + c.fix_action));
    const auto fixes = qx::testing::read_text(state.path() / "fixes.log");
    EXPECT_NE(fixes.find(c.recorded_fix), std::string::npos) << fixes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DockerFixes,
    testing::Values(FixCase{"start", "stopped", "start_docker", "systemctl start docker"},
                    FixCase{"permission", "denied", "fix_docker_permission", "usermod -aG docker"},
                    FixCase{"install", "", "install_docker", "apt-get install -y docker.io"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DockerFixes, AFixThatDoesNotHelpFailsTheStepOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "the privileged fixes are only exercised as root";
    qx::testing::TempDir state;
    qx::testing::TempDir no_op; // a systemctl that succeeds and changes nothing
    qx::testing::write_text(no_op.path() / "systemctl", "#!/bin/sh\nexit 0\n");
    fs::permissions(no_op.path() / "systemctl", fs::perms::owner_all);
    qx::testing::write_text(state.path() / "daemon", "stopped");
    ServiceOptions options;
    options.environment = {
        {"QX_SOLUTIONS_DIR", kCatalog.string()},
        {"DOCKER_STAND_IN_STATE", state.path().string()},
        {"PATH", no_op.path().string() + ":" + kDockerStandIn.string() + ":/usr/bin:/bin"}};
    ServiceProcess service(options);
    auto messages =
        qx::testing::follow(service, qx::testing::start_step(service, "deploy_demo", "stack_local",
                                                             {{"auto_install_docker", true}}));
    EXPECT_EQ(qx::testing::final_status(messages), "failed");
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "not running"));
    // The fix is tried once; no second notice invites the same fix again.
    EXPECT_TRUE(qx::testing::of_type(messages, "docker_not_installed").empty());
}

} // namespace
