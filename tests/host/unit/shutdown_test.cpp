/*
 * Exercises stop_backend against the fake sidecar started through launch_extracted, checking the
 * lines it prints, the shared backend state it leaves behind and whether the process is gone.
 * StopTest::launch starts the backend and returns only once it has logged that it is ready, so
 * every stop finds a running backend. The cases cover a backend that exits soon after SIGTERM, one
 * that ignores SIGTERM until it is force killed, one with child processes, a pid whose process has
 * already been reaped, and two stops racing each other.
 */
#include "supervisor/launch.h"
#include "supervisor/shutdown.h"
#include "test_support.h"

#include <regex>

namespace orvanta::testing {
namespace {

// A stand-in backend started the way the host starts an extracted one (with its readers and
// exit waiter), ready to be stopped.
class StopTest : public SupervisorTest {
protected:
    // Waiting for the ready record means stop_backend never races the backend's own startup; the
    // returned pid is the one launch_extracted stored in the shared state.
    Pid launch(std::vector<std::string> arguments) {
        Status launched = launch_extracted(fake_sidecar_path(), arguments, {});
        EXPECT_TRUE(launched.ok());
        EXPECT_TRUE(log.wait_for("info: [sidecar] ready"));
        return backend_state().pid;
    }

    // The default "[]" is what stop_backend prints for a backend with no child processes.
    std::string pid_line(Pid pid, const std::string& children = "[]") {
        return "Sidecar PID: " + std::to_string(pid) + ", child PIDs: " + children;
    }

    // The exit record comes from the exit waiter thread, so it is waited for rather than read at
    // once.
    void expect_stopped(Pid pid) {
        EXPECT_EQ(backend_state().pid, 0u);
        EXPECT_FALSE(backend_state().running);
        EXPECT_TRUE(log.wait_for("info: Sidecar process exited"));
        EXPECT_FALSE(is_alive(pid));
    }
};

TEST_F(StopTest, BackendThatExitsSoonAfterSigtermStopsGracefully) {
    Pid pid = launch({"--on-term", "exit-after:250"});

    stop_backend();

    auto printed = lines.snapshot();
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0], "Shutting down sidecar (PID: " + std::to_string(pid) + ")");
    EXPECT_EQ(printed[1], pid_line(pid));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(printed[2], match,
                                 std::regex("Sidecar exited gracefully after (\\d+)00ms")));
    // The group counts hundreds of milliseconds: "after 300ms" gives 3, the earliest possible
    // report for a backend that exits 250ms after SIGTERM.
    int tenths = std::stoi(match[1]);
    EXPECT_GE(tenths, 3);
    EXPECT_LE(tenths, 10); // a busy machine may need a few more rounds
    expect_stopped(pid);
}

TEST_F(StopTest, BackendIgnoringSigtermIsKilledAfterFiveSeconds) {
    Pid pid = launch({"--on-term", "ignore"});

    stop_backend();

    // An exact match proves there are four progress lines, one per second from 1100ms, then the
    // force kill, and no graceful-exit line.
    EXPECT_EQ(
        lines.snapshot(),
        (std::vector<std::string>{"Shutting down sidecar (PID: " + std::to_string(pid) + ")",
                                  pid_line(pid), "Waiting for sidecar to exit... (1100ms elapsed)",
                                  "Waiting for sidecar to exit... (2100ms elapsed)",
                                  "Waiting for sidecar to exit... (3100ms elapsed)",
                                  "Waiting for sidecar to exit... (4100ms elapsed)",
                                  "Sidecar did not exit within 5s, force killing"}));
    expect_stopped(pid);
}

TEST_F(StopTest, ChildrenAreListedAndEachReceivesSigterm) {
    Pid pid = launch({"--children", "2", "--on-term", "exit-after:100"});
    std::vector<std::string> children;
    // substr(16) drops the 16-character prefix "[sidecar] child ", leaving the child's pid as
    // text.
    for (const auto& message : log.at(spdlog::level::info)) {
        if (message.starts_with("[sidecar] child ")) children.push_back(message.substr(16));
    }
    ASSERT_EQ(children.size(), 2u);

    stop_backend();

    auto printed = lines.snapshot();
    ASSERT_GE(printed.size(), 3u);
    // Children are expected in the order the sidecar logged them.
    EXPECT_EQ(printed[1], pid_line(pid, "[" + children[0] + ", " + children[1] + "]"));
    EXPECT_TRUE(printed[2].starts_with("Sidecar exited gracefully after ")) << printed[2];
    for (const auto& child : children) {
        EXPECT_TRUE(log.wait_for("info: [sidecar] child " + child + " terminated"));
        EXPECT_FALSE(is_alive(static_cast<Pid>(std::stoul(child))));
    }
    expect_stopped(pid);
}

TEST_F(StopTest, BackendThatHasAlreadyExitedIsOnlyReported) {
    Pid pid = 0;
    {
        StandInProcess gone({"--exit-now"});
        ASSERT_TRUE(gone.wait_for_exit());
        pid = gone.pid();
    }
    backend_state().pid = pid;
    backend_state().running = true;

    stop_backend();

    EXPECT_EQ(lines.snapshot(),
              (std::vector<std::string>{
                  "Shutting down sidecar (PID: " + std::to_string(pid) + ")", pid_line(pid),
                  "Sidecar process " + std::to_string(pid) + " already exited"}));
    EXPECT_EQ(backend_state().pid, 0u);
    EXPECT_FALSE(backend_state().running);
}

TEST_F(StopTest, ConcurrentStopsSignalTheBackendOnce) {
    Pid pid = launch({"--on-term", "exit-after:100"});

    // Exactly one caller may take the pid; the other must find none and print "No sidecar PID to
    // kill".
    std::thread other(stop_backend);
    stop_backend();
    other.join();

    auto printed = lines.snapshot();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "No sidecar PID to kill"), 1);
    EXPECT_EQ(std::count(printed.begin(), printed.end(),
                         "Shutting down sidecar (PID: " + std::to_string(pid) + ")"),
              1);
    expect_stopped(pid);
}

} // namespace
} // namespace orvanta::testing
