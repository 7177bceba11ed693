// Unpacking packages: good packages arrive intact; anything that could escape the
// destination, exhaust the disk or carry damaged data is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/safe_zip.h"
#include "support/service_process.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using qx::archive::unzip_safely;
using qx::archive::ZipLimits;
using qx::archive::ZipRefused;
using qx::testing::build_zip;
using qx::testing::TempDir;
using qx::testing::ZipEntry;

TEST(SafeZip, UnpacksFilesDirectoriesAndExecutableBits) {
    TempDir dir;
    unzip_safely(build_zip({{"sol/", "", S_IFDIR | 0755},
                            {"sol/solution.yaml", "id: sol\n"},
                            {"sol/deploy/run.sh", "#!/bin/sh\n", S_IFREG | 0755},
                            {"sol//intro/", "", S_IFDIR | 0755}}),
                 dir.path());
    EXPECT_EQ(qx::testing::read_text(dir.path() / "sol/solution.yaml"), "id: sol\n");
    auto perms = fs::status(dir.path() / "sol/deploy/run.sh").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(dir.path() / "sol/solution.yaml").permissions() & fs::perms::owner_exec,
              fs::perms::none);
}

// Python's zipfile (and others) may record permission bits without a file type.
TEST(SafeZip, EntriesWithoutFileTypeBitsArePlainFiles) {
    TempDir dir;
    unzip_safely(build_zip({{"sol/", "", 0755},
                            {"sol/solution.yaml", "id: sol\n", 0644},
                            {"sol/run.sh", "#!/bin/sh\n", 0755},
                            {"sol/no-bits.txt", "x", 0}}),
                 dir.path());
    EXPECT_EQ(qx::testing::read_text(dir.path() / "sol/solution.yaml"), "id: sol\n");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "sol/no-bits.txt"));
    EXPECT_NE(fs::status(dir.path() / "sol/run.sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);
}

TEST(SafeZip, RefusesEscapesLinksAndOversizedPackages) {
    ZipLimits small{.max_entries = 3, .max_entry_bytes = 100, .max_total_bytes = 150};
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
    };
    const std::string sixty(60, 'x');
    for (const auto& c : std::vector<Case>{
             {"parent reference", {{"../evil.txt", "x"}}},
             {"nested parent reference", {{"a/../../evil.txt", "x"}}},
             {"absolute path", {{"/tmp/evil.txt", "x"}}},
             {"windows separators", {{"..\\evil.txt", "x"}}},
             {"drive letter", {{"C:/evil.txt", "x"}}},
             {"symbolic link", {{"link", "/etc/passwd", S_IFLNK | 0777}}},
             {"link then write through it", {{"d", "/tmp", S_IFLNK | 0777}, {"d/evil.txt", "x"}}},
             {"fifo", {{"pipe", "", S_IFIFO | 0644}}},
             {"character device", {{"tty", "", S_IFCHR | 0644}}},
             {"block device", {{"disk", "", S_IFBLK | 0644}}},
             {"socket", {{"sock", "", S_IFSOCK | 0644}}},
             {"file and directory of one name", {{"a", "x"}, {"a/b", "y"}}},
             {"too many entries", {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}}},
             {"entry too large", {{"big", std::string(101, 'x')}}},
             {"package too large", {{"a", sixty}, {"b", sixty}, {"c", sixty}}},
         }) {
        TempDir dir;
        EXPECT_THROW(unzip_safely(build_zip(c.entries), dir.path() / "", small), ZipRefused)
            << c.what;
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.txt")) << c.what;
    }
}

// libzip reads unmarked names as CP437, so only a name marked UTF-8 can carry bytes that are
// not: such a name is written here by hand into a package made with a stand-in name. It is
// refused (by libzip's consistency check or by ours), never unpacked.
TEST(SafeZip, RefusesNamesMarkedUtf8ThatAreNot) {
    auto bytes = build_zip({{"cafe.txt", "x"}});
    for (std::size_t at = 0; (at = bytes.find("cafe.txt", at)) != std::string::npos; ++at)
        bytes[at + 3] = '\xe9';
    // General purpose flag bit 11 (UTF-8 names) in the local and the central header.
    for (const auto& [signature, flags_at] :
         std::vector<std::pair<std::string, std::size_t>>{{"PK\x03\x04", 6}, {"PK\x01\x02", 8}})
        for (std::size_t at = 0; (at = bytes.find(signature, at)) != std::string::npos; ++at)
            bytes[at + flags_at + 1] = static_cast<char>(bytes[at + flags_at + 1] | 0x08);
    TempDir dir;
    EXPECT_THROW(unzip_safely(bytes, dir.path()), ZipRefused);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SafeZip, RefusesDamagedData) {
    TempDir dir;
    const std::string content = "the quick brown fox jumps over the lazy dog";
    auto package = build_zip({{"solution.yaml", content}});
    auto at = package.find(content);
    ASSERT_NE(at, std::string::npos); // stored uncompressed
    package[at] = 'T';
    EXPECT_THROW(unzip_safely(package, dir.path()), ZipRefused);
    EXPECT_THROW(unzip_safely(package.substr(0, package.size() / 2), dir.path()), ZipRefused);
    EXPECT_THROW(unzip_safely("not a zip at all", dir.path()), ZipRefused);
}

} // namespace
