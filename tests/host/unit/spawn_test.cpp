#include "supervisor/spawn.h"
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace orvanta::testing {
namespace {

// Regression: the first start after extraction failed with "Text file busy" when a process
// forked elsewhere still held the fresh copy's write descriptor for a moment.
TEST(SpawnPiped, WaitsOutAnExecutableThatIsBrieflyOpenForWriting) {
    TempDir dir;
    fs::path copy = dir.path() / "tool";
    fs::copy_file("/bin/true", copy);
    fs::permissions(copy, fs::perms::owner_all);

    int writer = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::thread release([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::close(writer);
    });

    Result<PipedChild> child = spawn_piped(copy, {}, {});
    release.join();
    ASSERT_TRUE(child) << child.error();
    int status = 0;
    ASSERT_EQ(::waitpid(child.value().pid, &status, 0), child.value().pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The child must outlive the short-lived thread that asked for it, and end with its parent
// process even when that is killed and cannot stop it.
TEST(SpawnPiped, TheChildEndsWithTheProcessThatStartedItNotWithTheThread) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t host = ::fork();
    if (host == 0) {
        pid_t backend = 0;
        std::thread([&backend] {
            Result<PipedChild> child = spawn_piped(fake_sidecar_path(), {}, {});
            if (child) backend = child.value().pid;
            (void)child.value().stdout_fd.release(); // stays open for the child's whole life
        }).join();
        (void)!::write(report[1], &backend, sizeof backend);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    pid_t backend = 0;
    ASSERT_EQ(::read(report[0], &backend, sizeof backend), static_cast<ssize_t>(sizeof backend));
    ::close(report[0]);
    ASSERT_GT(backend, 0);
    const auto backend_pid = static_cast<Pid>(backend);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(process_start_time(backend_pid)) << "ended with the thread that started it";

    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    bool ended = false;
    for (int i = 0; i < 50 && !ended; ++i) {
        ended = !process_start_time(backend_pid); // gone, or a zombie nobody reaped yet
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended);
    if (!ended) ::kill(backend, SIGKILL);
}

} // namespace
} // namespace orvanta::testing
