// Shutdown ends every started process group, including grandchildren and untracked children.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/process_registry.h"

namespace {

using namespace std::chrono_literals;

// Running (not a zombie waiting for a slow reaper).
bool alive(pid_t pid) {
    ::waitpid(pid, nullptr, WNOHANG);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    return line.substr(line.rfind(')') + 2, 1) != "Z";
}

// A shell that starts a grandchild ignoring SIGTERM, in its own group; the grandchild's
// pid is written to `pid_pipe`.
pid_t start_stubborn_group(int pid_pipe) {
    pid_t pid = ::fork();
    if (pid == 0) {
        qx::app::ProcessRegistry::become_group_leader();
        ::dup2(pid_pipe, 3);
        ::execl("/bin/sh", "sh", "-c", "trap '' TERM; sleep 60 & echo $! >&3; wait", nullptr);
        ::_exit(127);
    }
    return pid;
}

TEST(ProcessRegistry, TerminatesTrackedGroupsAndOtherChildren) {
    qx::app::ProcessRegistry registry;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t group = start_stubborn_group(fds[1]);
    ::close(fds[1]);
    char buffer[32] = {};
    ASSERT_GT(::read(fds[0], buffer, sizeof buffer - 1), 0);
    ::close(fds[0]);
    pid_t grandchild = std::stoi(buffer);
    registry.track(group);

    pid_t untracked = ::fork();
    if (untracked == 0) {
        ::execl("/bin/sleep", "sleep", "60", nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(alive(grandchild));

    auto started = std::chrono::steady_clock::now();
    registry.terminate_all(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(alive(group));
    EXPECT_FALSE(alive(untracked));
    // The grandchild ignored SIGTERM and was killed with its group.
    for (int i = 0; i < 50 && alive(grandchild); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(alive(grandchild));
    EXPECT_TRUE(registry.tracked().empty());
}

} // namespace
