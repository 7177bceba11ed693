#include "supervisor/process_tools.h"
#include "supervisor/shutdown.h"
#include "test_support.h"

#include <sys/wait.h>

#include <filesystem>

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

// Records `backend` as started by the process `host` (whose start time was `host_start`).
void record(const StandInProcess& backend, Pid host, std::uint64_t host_start) {
    write_backend_record(
        {backend.pid(), process_start_time(backend.pid()).value(), host, host_start});
}

std::uint64_t start_time_of(Pid pid) {
    return process_start_time(pid).value();
}

// A host that ran and is gone: its process id and start time as a record would hold them.
std::pair<Pid, std::uint64_t> gone_host() {
    StandInProcess host({});
    const std::uint64_t started = start_time_of(host.pid());
    kill_tree(host.pid());
    EXPECT_TRUE(host.wait_for_exit());
    return {host.pid(), started};
}

// The sweep ends only backends a host recorded and whose host is gone: never a service the
// user started, never a live host's backend, never a process that took a recorded pid.
TEST_F(SupervisorTest, LeftoverCleanupEndsRecordedBackendsWhoseHostIsGone) {
    const auto [dead_host, dead_host_start] = gone_host();
    StandInProcess graceful({"--name", unique_process_name()});
    StandInProcess stubborn({"--name", unique_process_name(), "--on-term", "ignore"});
    StandInProcess user_service({"--name", unique_process_name()}); // never recorded
    StandInProcess live_host({});
    StandInProcess live_hosts_backend({"--name", unique_process_name()});
    StandInProcess reused_pid({});
    record(graceful, dead_host, dead_host_start);
    record(stubborn, dead_host, dead_host_start);
    record(live_hosts_backend, live_host.pid(), start_time_of(live_host.pid()));
    write_backend_record(
        {reused_pid.pid(), start_time_of(reused_pid.pid()) + 1, dead_host, dead_host_start});
    write_backend_record({dead_host, dead_host_start, dead_host, dead_host_start}); // gone too

    EXPECT_EQ(cleanup_leftover_backends(), 2u);

    std::vector<std::string> expected;
    for (const StandInProcess* process : {&graceful, &stubborn}) {
        expected.push_back("Found leftover quorvex process: PID " + std::to_string(process->pid()));
        expected.push_back(process == &graceful
                               ? "  Terminated gracefully"
                               : "  Force killing PID " + std::to_string(process->pid()) + "...");
    }
    if (stubborn.pid() < graceful.pid()) { // in process id order
        std::swap(expected[0], expected[2]);
        std::swap(expected[1], expected[3]);
    }
    expected.push_back("Cleaned up 2 leftover quorvex process(es)");
    expected.push_back("Pre-startup cleanup: removed 2 leftover process(es)");
    EXPECT_EQ(lines.snapshot(), expected);

    EXPECT_TRUE(graceful.wait_for_exit());
    EXPECT_TRUE(stubborn.wait_for_exit());
    for (const StandInProcess* untouched : {&user_service, &live_hosts_backend, &reused_pid})
        EXPECT_FALSE(untouched->exited()) << untouched->pid();
    // What is left on record: the live host's backend. The record under the reused pid named
    // a process that is gone.
    std::vector<std::string> remaining;
    for (const auto& entry : std::filesystem::directory_iterator(records.path()))
        remaining.push_back(entry.path().filename().string());
    EXPECT_EQ(remaining, std::vector<std::string>{std::to_string(live_hosts_backend.pid())});
}

TEST_F(SupervisorTest, LeftoverCleanupWithNothingToDoPrintsNothing) {
    StandInProcess user_service({"--name", unique_process_name()});
    EXPECT_EQ(cleanup_leftover_backends(), 0u);
    EXPECT_TRUE(lines.snapshot().empty());
    EXPECT_FALSE(user_service.exited());
}

TEST_F(SupervisorTest, StopWithoutRecordedBackendKillsOnlyThisHostsRecordedOnes) {
    StandInProcess stray({"--name", unique_process_name(), "--on-term", "ignore"});
    StandInProcess user_service({"--name", unique_process_name()});
    StandInProcess live_host({});
    StandInProcess live_hosts_backend({"--name", unique_process_name()});
    record_backend(stray.pid()); // started by this process, no longer in BackendState
    record(live_hosts_backend, live_host.pid(), start_time_of(live_host.pid()));
    backend_state().running = true;

    stop_backend();

    EXPECT_EQ(lines.snapshot(), std::vector<std::string>{"No sidecar PID to kill"});
    EXPECT_FALSE(backend_state().running);
    std::optional<int> status = stray.wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_FALSE(user_service.exited());
    EXPECT_FALSE(live_hosts_backend.exited());
}

} // namespace
} // namespace orvanta::testing
