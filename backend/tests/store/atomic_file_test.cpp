// Atomic file writes: content replaced whole, no temporary files left, old content kept on failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "store/atomic_file.h"
#include "support/service_process.h"

namespace {

using qx::testing::read_text;
using qx::testing::TempDir;

// Counts the entries directly in dir, showing that no temporary file is left beside the target.
std::size_t entries(const std::filesystem::path& dir) {
    return std::distance(std::filesystem::directory_iterator(dir), {});
}

TEST(AtomicFile, CreatesParentsAndReplacesWholeContentKeepingTheMode) {
    TempDir dir;
    auto file = dir.path() / "a" / "b" / "data.json";
    qx::store::write_file_atomic(file, "first, longer content");
    EXPECT_EQ(read_text(file), "first, longer content");
    ::chmod(file.c_str(), 0600);
    // An embedded NUL shows that content is written by length, and the shorter content leaves no
    // tail of the longer first write.
    qx::store::write_file_atomic(file, std::string("sec\0nd", 6));
    EXPECT_EQ(read_text(file), std::string("sec\0nd", 6));
    struct stat info {};
    ::stat(file.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(file.parent_path()), 1u);
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    auto target = dir.path() / "target";
    std::filesystem::create_directory(target); // rename of a file over a directory fails
    qx::testing::write_text(target / "keep", "kept");
    // The failed rename surfaces as std::system_error; afterwards the directory's contents are
    // untouched and it still holds only target.
    EXPECT_THROW(qx::store::write_file_atomic(target, "new"), std::system_error);
    EXPECT_EQ(read_text(target / "keep"), "kept");
    EXPECT_EQ(entries(dir.path()), 1u);
}

} // namespace
