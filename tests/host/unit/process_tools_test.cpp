#include "supervisor/process_tools.h"
#include "supervisor/shutdown.h"
#include "test_support.h"

#include <sys/wait.h>

namespace orvanta::testing {
namespace {

TEST(ParsePids, TakesWholeLinesThatAreUnsigned32BitNumbers) {
    struct Case {
        std::string output;
        std::vector<Pid> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"123\n456\n", {123, 456}},
        {"123\n456", {123, 456}},
        {"+7\n", {7}},
        {"4294967295\n", {4294967295u}},
        {"4294967296\n", {}}, // overflows 32 bits
        {"-1\n++5\n+\n", {}},
        {" 12\n12 \n1 2\n0x10\n", {}},
        {"12\r\n", {12}},
        {"\xff\xfe\n42\n4\xc3\x28\n", {42}}, // invalid UTF-8 lines are skipped, not fatal
        {"9\n\n10\n", {9, 10}},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(parse_pids(output), expected) << output;
}

TEST_F(SupervisorTest, ProcessProbesSeeLiveAndGoneProcesses) {
    StandInProcess stand_in({});
    EXPECT_TRUE(is_alive(stand_in.pid()));
    EXPECT_EQ(children_of(stand_in.pid()), std::vector<Pid>{});

    kill_tree(stand_in.pid());
    std::optional<int> status = stand_in.wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_FALSE(is_alive(stand_in.pid()));
}

// The sweep takes processes named exactly like the backend, never a process that merely
// mentions the name in its command line.
TEST_F(SupervisorTest, LeftoverCleanupTerminatesOrKillsProcessesWithTheBackendName) {
    const std::string name = unique_process_name();
    StandInProcess graceful({"--name", name});
    StandInProcess stubborn({"--name", name, "--on-term", "ignore"});
    StandInProcess bystander({"--tag", name});

    EXPECT_EQ(cleanup_leftover_backends(), 2u);

    std::vector<std::string> expected;
    for (const StandInProcess* process : {&graceful, &stubborn}) {
        expected.push_back("Found leftover quorvex process: PID " + std::to_string(process->pid()));
        expected.push_back(process == &graceful
                               ? "  Terminated gracefully"
                               : "  Force killing PID " + std::to_string(process->pid()) + "...");
    }
    if (stubborn.pid() < graceful.pid()) { // pgrep lists in process id order
        std::swap(expected[0], expected[2]);
        std::swap(expected[1], expected[3]);
    }
    expected.push_back("Cleaned up 2 leftover quorvex process(es)");
    expected.push_back("Pre-startup cleanup: removed 2 leftover process(es)");
    EXPECT_EQ(lines.snapshot(), expected);

    EXPECT_TRUE(graceful.wait_for_exit());
    EXPECT_TRUE(stubborn.wait_for_exit());
    EXPECT_FALSE(bystander.exited());
}

TEST_F(SupervisorTest, LeftoverCleanupWithNothingToDoPrintsNothing) {
    StandInProcess bystander({"--tag", unique_process_name()});
    EXPECT_EQ(cleanup_leftover_backends(), 0u);
    EXPECT_TRUE(lines.snapshot().empty());
}

TEST_F(SupervisorTest, StopWithoutRecordedBackendSweepsByName) {
    StandInProcess stray({"--name", unique_process_name(), "--on-term", "ignore"});
    StandInProcess bystander({"--tag", unique_process_name()});
    backend_state().running = true;

    stop_backend();

    EXPECT_EQ(lines.snapshot(), std::vector<std::string>{"No sidecar PID to kill"});
    EXPECT_FALSE(backend_state().running);
    std::optional<int> status = stray.wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_FALSE(bystander.exited());
}

} // namespace
} // namespace orvanta::testing
