#include "supervisor/spawn.h"
#include "test_support.h"

#include <fcntl.h>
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

} // namespace
} // namespace orvanta::testing
