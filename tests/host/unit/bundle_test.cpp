/*
 * Tests extract_backend_bundle, which copies the packaged quorvex executable and its _internal
 * runtime from an installed tree into the sidecar directory under the app data. The fixture builds
 * that tree in a TempDir and points FakeApp's executable, resources and app data at it, while
 * CapturedLog records the log lines that the tests compare word for word. The cases cover a first
 * copy, reuse when the executable size is unchanged, re-extraction after a size change or a
 * removed runtime, development mode, and unresolvable directories. The quoting of paths in log
 * lines is tested too.
 */
#include "supervisor/bundle.h"
#include "test_support.h"

#include <fstream>

namespace fs = std::filesystem;

namespace orvanta::testing {
namespace {

void write_file(const fs::path& path, const std::string& content,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // The mode is set after writing, so the file gets exactly the given mode whatever the umask;
    // the default is 0644.
    fs::permissions(path, mode);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& path) {
    // The mask keeps only the permission bits, so results compare directly with octal values such
    // as 0755.
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// An installed tree: <root>/bin holds the host and quorvex, <root>/lib the resources.
class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.executable = root.path() / "bin" / "orvanta-solution";
        app.resources = root.path() / "lib";
        app.app_data = root.path() / "data";
        // The packaged executable sits beside the host in bin, and the runtime sits under
        // lib/binaries/_internal.
        write_file(packaged_executable(), "v1", fs::perms::owner_all);
        write_file(packaged_runtime() / "libcore.so", "lib");
        write_file(packaged_runtime() / "libssl.so.3", "lib");
        write_file(packaged_runtime() / "nested" / "libz.so.1.2", "lib");
        write_file(packaged_runtime() / "data.txt", "data");
    }

    fs::path packaged_executable() const { return root.path() / "bin" / "quorvex"; }
    fs::path packaged_runtime() const { return root.path() / "lib" / "binaries" / "_internal"; }
    fs::path sidecar_dir() const { return root.path() / "data" / "sidecar"; }

    // An error fails the test and comes back as nullopt. A successful nullopt means no bundle is
    // available.
    std::optional<fs::path> extract() {
        auto result = extract_backend_bundle(app);
        EXPECT_TRUE(result.ok());
        return result.ok() ? result.value() : std::nullopt;
    }

    TempDir root;
    FakeApp app;
    CapturedLog log;
};

// The executable and every shared library, including versioned and nested ones, get 0755, while
// other runtime files get 0644.
TEST_F(ExtractionTest, FirstRunCopiesBothPiecesAndMakesLibrariesExecutable) {
    EXPECT_EQ(extract(), sidecar_dir() / "quorvex");

    EXPECT_EQ(read_file(sidecar_dir() / "quorvex"), "v1");
    EXPECT_EQ(mode_of(sidecar_dir() / "quorvex"), 0755u);
    EXPECT_EQ(mode_of(sidecar_dir() / "_internal" / "libcore.so"), 0755u);
    EXPECT_EQ(mode_of(sidecar_dir() / "_internal" / "libssl.so.3"), 0755u);
    EXPECT_EQ(mode_of(sidecar_dir() / "_internal" / "nested" / "libz.so.1.2"), 0755u);
    EXPECT_EQ(mode_of(sidecar_dir() / "_internal" / "data.txt"), 0644u);
    EXPECT_EQ(log.at(spdlog::level::info),
              (std::vector<std::string>{
                  "Extracting sidecar bundle to " + quoted(sidecar_dir()),
                  "Copying sidecar executable to: " + quoted(sidecar_dir() / "quorvex"),
                  "Copying _internal directory to: " + quoted(sidecar_dir() / "_internal"),
                  "Sidecar bundle extracted successfully"}));
}

// The existing .partial file is left as it was, and no other temporary file remains after
// extraction.
TEST_F(ExtractionTest, AnotherHostsCopyInProgressIsNeitherTruncatedNorTakenOver) {
    // What a second host copying at the same moment writes under the old fixed name.
    write_file(sidecar_dir() / "quorvex.partial", "another host's copy");

    EXPECT_EQ(extract(), sidecar_dir() / "quorvex");

    EXPECT_EQ(read_file(sidecar_dir() / "quorvex"), "v1");
    EXPECT_EQ(read_file(sidecar_dir() / "quorvex.partial"), "another host's copy");
    for (const auto& entry : fs::recursive_directory_iterator(sidecar_dir())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "quorvex.partial" || name.find(".partial") == std::string::npos)
            << "temporary file left behind: " << entry.path();
    }
}

// Only the executable's size is compared. "v1" and "v2" are both two bytes, so the earlier copy,
// including the edited data.txt, is reused.
TEST_F(ExtractionTest, SecondRunWithTheSameSizeReusesTheCopy) {
    extract();
    write_file(sidecar_dir() / "_internal" / "data.txt", "changed by the first run");
    write_file(packaged_executable(), "v2", fs::perms::owner_all); // same size: not detected

    EXPECT_EQ(extract(), sidecar_dir() / "quorvex");

    EXPECT_TRUE(log.contains("info: Sidecar already extracted at " + quoted(sidecar_dir()) +
                             " (version matches)"));
    EXPECT_EQ(read_file(sidecar_dir() / "quorvex"), "v1");
    EXPECT_EQ(read_file(sidecar_dir() / "_internal" / "data.txt"), "changed by the first run");
}

TEST_F(ExtractionTest, SizeChangeReExtractsAndRemovesTheOldRuntime) {
    extract();
    write_file(sidecar_dir() / "_internal" / "stale-marker", "old");
    write_file(packaged_executable(), "version-two", fs::perms::owner_all);

    EXPECT_EQ(extract(), sidecar_dir() / "quorvex");

    // The log gives the new packaged size (11 bytes) before the old copy's size (2 bytes).
    EXPECT_TRUE(log.contains("info: Sidecar version mismatch detected (size: 11 vs 2), "
                             "re-extracting"));
    EXPECT_TRUE(log.contains("info: Removing old _internal directory"));
    EXPECT_FALSE(fs::exists(sidecar_dir() / "_internal" / "stale-marker"));
    EXPECT_TRUE(fs::exists(sidecar_dir() / "_internal" / "libcore.so"));
    EXPECT_EQ(read_file(sidecar_dir() / "quorvex"), "version-two");
}

// A missing runtime triggers re-extraction even though the size matches, with no "Removing old"
// message since there is nothing to remove.
TEST_F(ExtractionTest, RuntimeDeletedByHandIsReExtracted) {
    extract();
    fs::remove_all(sidecar_dir() / "_internal");

    EXPECT_EQ(extract(), sidecar_dir() / "quorvex");

    EXPECT_TRUE(fs::exists(sidecar_dir() / "_internal" / "nested" / "libz.so.1.2"));
    EXPECT_FALSE(log.contains("info: Removing old _internal directory"));
}

TEST_F(ExtractionTest, MissingPackagedRuntimeIsDevelopmentModeAndTouchesNothing) {
    fs::remove_all(packaged_runtime());

    EXPECT_EQ(extract(), std::nullopt);

    // The only log line is this one info message, and no sidecar directory is created.
    EXPECT_EQ(log.at(spdlog::level::info),
              std::vector<std::string>{"_internal not found in resources (development mode)"});
    EXPECT_FALSE(fs::exists(sidecar_dir()));
}

TEST_F(ExtractionTest, MissingPackagedExecutableIsNotAvailableWithoutMessage) {
    fs::remove(packaged_executable());

    EXPECT_EQ(extract(), std::nullopt);

    // Unlike a missing runtime, a missing executable logs nothing at all.
    EXPECT_TRUE(log.snapshot().empty());
    EXPECT_FALSE(fs::exists(sidecar_dir()));
}

TEST_F(ExtractionTest, UnresolvableDirectoriesFailTheStart) {
    // std::exchange leaves resources empty. It is restored before app_data is cleared, so the
    // second call reaches the app data check.
    auto resources = std::exchange(app.resources, std::nullopt);
    auto no_resources = extract_backend_bundle(app);
    ASSERT_FALSE(no_resources.ok());
    EXPECT_EQ(no_resources.error(), "Failed to get resource directory");

    app.resources = resources;
    app.app_data.reset();
    auto no_data = extract_backend_bundle(app);
    ASSERT_FALSE(no_data.ok());
    EXPECT_EQ(no_data.error(), "Failed to get app data directory");
}

TEST(QuotedPath, EscapesQuotesBackslashesAndControlCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ana/.local/share", R"("/home/ana/.local/share")"},
        {"/tmp/say \"hi\"", R"("/tmp/say \"hi\"")"},
        {"/tmp/back\\slash", R"("/tmp/back\\slash")"},
        {"/tmp/new\nline\ttab", R"("/tmp/new\nline\ttab")"},
        {"/tmp/bell\x07", R"("/tmp/bell\u{7}")"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(quoted(path), expected) << path;
}

} // namespace
} // namespace orvanta::testing
