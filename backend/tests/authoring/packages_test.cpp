// Zip packages: export and unpack agree, and hostile packages are refused whole.
#include <gtest/gtest.h>

#include "authoring/file_tree.h"
#include "authoring/zip_package.h"
#include "server/http.h"
#include "support/service_process.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using qx::authoring::extract_solution_zip;
using qx::testing::build_zip;
using qx::testing::TempDir;
using qx::testing::ZipEntry;

// Checks write_solution_zip and extract_solution_zip against each other and against hostile
// archives built in memory with build_zip. extract_solution_zip returns the id from the package
// manifest and unpacks under that id, whether the files sit under one top folder or at the archive
// root. A refused package raises HttpError 422 whose message contains a short reason. The
// parameterised suite then checks that nothing was written outside the staging folder.
const fs::path kDemo = QX_TEST_FIXTURES_DIR "/solutions/catalog/demo_basic";
// A minimal manifest with a valid id, shared by the packages whose fault lies elsewhere.
const std::string kManifest = "id: pkg\nname: Pkg\ndeployment:\n  steps: []\n";

TEST(SolutionPackages, ExportedZipUnpacksToTheSameFiles) {
    TempDir dir;
    const auto zip = dir.path() / "demo_basic.zip";
    qx::authoring::write_solution_zip(kDemo, "demo_basic", zip);
    TempDir out;
    EXPECT_EQ(extract_solution_zip(qx::testing::read_text(zip), out.path()), "demo_basic");
    // The regular file lists are compared first, then every file's content byte for byte.
    const auto files = qx::authoring::regular_files(out.path() / "demo_basic");
    EXPECT_EQ(files, qx::authoring::regular_files(kDemo));
    for (const auto& file : files)
        EXPECT_EQ(qx::testing::read_text(out.path() / "demo_basic" / file),
                  qx::testing::read_text(kDemo / file))
            << file;
}

TEST(SolutionPackages, PackageAtTheArchiveRootIsAccepted) {
    TempDir out;
    const auto zip = build_zip({{"solution.yaml", kManifest}, {"deploy/guide.md", "# G\n"}});
    EXPECT_EQ(extract_solution_zip(zip, out.path()), "pkg");
    EXPECT_TRUE(fs::exists(out.path() / "pkg/deploy/guide.md"));
}

// One row of the hostile table: a name for the test instance, the archive entries and the text the
// 422 message must contain.
struct HostileCase {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* detail; // part of the expected refusal
};

class HostilePackages : public testing::TestWithParam<HostileCase> {};

TEST_P(HostilePackages, AreRefusedWithAReasonAndWriteNothingOutside) {
    const auto& hostile = GetParam();
    TempDir root;
    // Unpacking goes into root/staging, so any escape would land elsewhere under root, where the
    // walk below looks.
    const auto out = root.path() / "staging";
    fs::create_directories(out);
    // Small limits keep the size cases cheap: 25 extra entries pass 20, a 5000-byte entry passes
    // 4096, and three 4000-byte entries each fit but sum to 12000, past 8192.
    qx::authoring::PackageLimits limits;
    limits.max_entries = 20;
    limits.max_entry_bytes = 4096;
    limits.max_total_bytes = 8192;
    try {
        extract_solution_zip(build_zip(hostile.entries), out, limits);
        FAIL() << "accepted";
    } catch (const qx::http::HttpError& error) {
        EXPECT_EQ(error.status(), 422);
        EXPECT_NE(std::string(error.what()).find(hostile.detail), std::string::npos)
            << error.what();
    }
    // Every path under root must start with the staging path; evil.txt at root is also checked by
    // name.
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        EXPECT_TRUE(entry.path().string().starts_with(out.string())) << entry.path();
    EXPECT_FALSE(fs::exists(root.path() / "evil.txt"));
}

std::vector<ZipEntry> many_entries() {
    // One manifest plus 25 files makes 26 entries, over the limit of 20 set in the test.
    std::vector<ZipEntry> entries{{"p/solution.yaml", kManifest}};
    for (int i = 0; i < 25; ++i)
        entries.push_back({"p/f" + std::to_string(i), "x"});
    return entries;
}

// Each case breaks one rule: a path escaping with .., an absolute path or a backslash; a symlink
// entry with mode S_IFLNK; the entry-count or size limits; a missing manifest; two top folders
// each holding a manifest; or a manifest whose id is absent or holds a path. The last lambda names
// each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Table, HostilePackages,
    testing::Values(
        HostileCase{"dot_dot", {{"solution.yaml", kManifest}, {"../evil.txt", "x"}}, "unsafe path"},
        HostileCase{"nested_dot_dot",
                    {{"p/solution.yaml", kManifest}, {"p/intro/../../../evil.txt", "x"}},
                    "unsafe path"},
        HostileCase{
            "absolute", {{"solution.yaml", kManifest}, {"/tmp/evil.txt", "x"}}, "unsafe path"},
        HostileCase{
            "backslash", {{"solution.yaml", kManifest}, {"..\\evil.txt", "x"}}, "unsafe path"},
        HostileCase{"symlink",
                    {{"solution.yaml", kManifest}, {"deploy/link", "/etc/passwd", S_IFLNK | 0777}},
                    "is a link"},
        HostileCase{"too_many", many_entries(), "too many entries"},
        HostileCase{"oversized_entry",
                    {{"solution.yaml", kManifest}, {"big.bin", std::string(5000, 'a')}},
                    "too large"},
        HostileCase{"oversized_total",
                    {{"solution.yaml", kManifest},
                     {"a.bin", std::string(4000, 'a')},
                     {"b.bin", std::string(4000, 'b')},
                     {"c.bin", std::string(4000, 'c')}},
                    "too large"},
        HostileCase{"no_manifest", {{"readme.txt", "hello"}}, "not a solution package"},
        HostileCase{"two_roots",
                    {{"a/solution.yaml", kManifest}, {"b/solution.yaml", kManifest}},
                    "not a solution package"},
        HostileCase{"manifest_without_id", {{"solution.yaml", "name: x\n"}}, "no valid id"},
        HostileCase{"id_with_path", {{"solution.yaml", "id: ../x\n"}}, "no valid id"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SolutionPackages, BytesThatAreNotAZipAreRefused) {
    TempDir out;
    try {
        // Bytes with no zip structure get a fixed message, which is checked in full.
        extract_solution_zip("certainly not a zip file", out.path());
        FAIL() << "accepted";
    } catch (const qx::http::HttpError& error) {
        EXPECT_EQ(error.status(), 422);
        EXPECT_STREQ(error.what(), "The file is not a zip archive");
    }
}

} // namespace
