// The guide check and the structure preview of the management page.
#include <gtest/gtest.h>

#include "authoring/guide_report.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::TempDir;
using qx::testing::write_text;

// Runs the guide checker against copies of catalogue fixtures and the structure previewer against
// a loaded fixture, then asserts on the JSON report each returns. Tests that edit or delete guide
// files first copy the fixture into a TempDir through copy_of, so the shared catalogue stays
// unchanged for later tests. The preview test reads the catalogue directly because it changes
// nothing. The asserted fields are valid, errors with type and message, warnings, en_presets and
// en_steps_by_preset, plus the preview's presets, steps, targets, post_deployment and validation.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";

// fs::copy throws when the destination already exists, so each id can be copied only once per
// TempDir; the mismatch test copies two different ids into one directory for that reason.
fs::path copy_of(const std::string& id, const TempDir& dir) {
    fs::copy(kCatalog / id, dir.path() / id, fs::copy_options::recursive);
    return dir.path() / id;
}

// Returns an empty string when there are no warnings, so find yields npos and the EXPECT_NE fails
// plainly instead of indexing past the end of the array.
std::string first_warning(const json& report) {
    return report["warnings"].empty() ? "" : report["warnings"][0]["message"].get<std::string>();
}

TEST(ValidateGuides, MatchingGuidesListPresetsAndTheirSteps) {
    TempDir dir;
    const auto report = qx::authoring::validate_guides(copy_of("demo_basic", dir));
    EXPECT_TRUE(report["valid"]) << report.dump();
    EXPECT_TRUE(report["errors"].empty());
    EXPECT_EQ(report["en_presets"], json({"local", "remote"}));
    EXPECT_EQ(report["en_steps_by_preset"]["local"].size(), 2u);
    EXPECT_EQ(report["en_steps_by_preset"]["remote"].size(), 0u);
}

TEST(ValidateGuides, MissingGuidesAreReportedAsWarnings) {
    TempDir dir;
    const auto solution = copy_of("demo_basic", dir);
    fs::remove(solution / "deploy/guide_zh.md");
    auto report = qx::authoring::validate_guides(solution);
    EXPECT_NE(first_warning(report).find("Chinese guide not found"), std::string::npos);
    EXPECT_TRUE(report["valid"]); // the English guide alone is still a working guide

    // Removing the English guide as well leaves no guide at all, which turns valid false even
    // though the problem is still reported as a warning.
    fs::remove(solution / "deploy/guide.md");
    report = qx::authoring::validate_guides(solution);
    EXPECT_NE(first_warning(report).find("No guide files found"), std::string::npos);
    EXPECT_FALSE(report["valid"]);
}

TEST(ValidateGuides, DifferencesAndBrokenGuidesAreErrorsWithTypes) {
    TempDir dir;
    const auto mismatch = qx::authoring::validate_guides(copy_of("zh_mismatch", dir));
    EXPECT_FALSE(mismatch["valid"]);
    ASSERT_FALSE(mismatch["errors"].empty());
    EXPECT_EQ(mismatch["errors"][0]["type"], "structure_mismatch");

    const auto solution = copy_of("demo_basic", dir);
    // Overwriting the Chinese guide with a single preset whose anchor names no preset in the
    // manifest yields a manifest_mismatch error whose message names that anchor.
    write_text(solution / "deploy/guide_zh.md", "## Preset: 未知 {#nowhere}\n");
    const auto unknown = qx::authoring::validate_guides(solution);
    ASSERT_FALSE(unknown["errors"].empty());
    EXPECT_EQ(unknown["errors"][0]["type"], "manifest_mismatch");
    EXPECT_NE(unknown["errors"][0]["message"].get<std::string>().find("nowhere"),
              std::string::npos);
}

TEST(PreviewStructure, PresetsStepsTargetsAndPostDeployment) {
    const auto solution = qx::solutions::load_solution(kCatalog / "demo_basic", "packaged");
    const auto structure = qx::authoring::preview_structure(solution);
    ASSERT_EQ(structure["presets"].size(), 2u);
    const auto& local = structure["presets"][0];
    EXPECT_EQ(local["id"], "local");
    EXPECT_EQ(local["is_default"], true);
    EXPECT_EQ(structure["presets"][1]["is_default"], false);
    ASSERT_EQ(local["steps"].size(), 2u);
    EXPECT_EQ(local["steps"][0]["name"], "Install the service"); // the guide's title
    EXPECT_EQ(local["steps"][0]["type"], "script");
    EXPECT_EQ(local["steps"][1]["required"], false);
    const auto& targets = local["steps"][0]["targets"];
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], json({{"id", "local"}, {"name", "This machine"}, {"is_default", true}}));
    EXPECT_EQ(structure["post_deployment"]["next_steps"][0]["label"], "Docs");
    EXPECT_EQ(structure["validation"]["valid"], true);
}

} // namespace
