// Device actions run only what the solution's own configuration file declares: a
// declared action runs on this machine in the solution directory, anything else is
// refused, and a failing action reports why.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/service_process.h"

namespace {

using qx::testing::ServiceProcess;

TEST(DeviceAction, OnlyDeclaredActionsRunAndFailuresSayWhy) {
    qx::testing::TempDir solutions;
    const auto solution = solutions.path() / "live_preview_demo";
    std::filesystem::copy(std::filesystem::path(QX_TEST_FIXTURES_DIR) / ".." / ".." / ".." /
                              "solutions" / "live_preview_demo",
                          solution, std::filesystem::copy_options::recursive);
    qx::testing::write_text(solution / "deploy" / "actions.yaml", R"(x-actions:
  stop_service:
    command: [touch, stopped.marker]
  broken:
    command: [sh, -c, "echo the service is not running; exit 3"]
  malformed:
    command: "rm -rf /"
)");
    qx::testing::ServiceOptions options;
    options.environment["QX_SOLUTIONS_DIR"] = solutions.path().string();
    ServiceProcess service(options);
    auto run = [&](const std::string& action, const std::string& file = "deploy/actions.yaml") {
        return service.send("POST", "/api/preview/device/action",
                            nlohmann::json{{"solution_id", "live_preview_demo"},
                                           {"target_device_id", "start_demo"},
                                           {"config_file", file},
                                           {"action_id", action},
                                           {"connection", nlohmann::json::object()},
                                           {"target_type", "local"}}
                                .dump());
    };

    auto done = run("stop_service");
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_TRUE(std::filesystem::exists(solution / "stopped.marker"));

    struct Case {
        std::string action;
        std::string file;
        int status;
        std::string detail;
    };
    for (const auto& c : std::vector<Case>{
             {"reboot", "deploy/actions.yaml", 404, "declares no action reboot"},
             {"broken", "deploy/actions.yaml", 502, "exit status 3): the service is not running"},
             {"malformed", "deploy/actions.yaml", 422, "list of arguments"},
             {"stop_service", "../../../etc/passwd", 400, ""},
             {"stop_service", "deploy/missing.yaml", 404, ""},
         }) {
        auto answer = run(c.action, c.file);
        EXPECT_EQ(answer.status, c.status) << c.action << " " << answer.body;
        EXPECT_NE(answer.body.find(c.detail), std::string::npos) << answer.body;
    }
}

} // namespace
