// The sample solutions shipped in solutions/: each loads cleanly with matching guides, and
// together they show every part of the catalogue pages at least once.
#include <gtest/gtest.h>

#include <set>

#include "solutions/store.h"

using namespace qx::solutions;
using nlohmann::json;

namespace {

// Climbs from the fixtures directory to the solutions directory of the repository.
const std::filesystem::path kSamples = QX_TEST_FIXTURES_DIR "/../../../solutions";

// Every sample must load without guide warnings, and its Chinese detail must fill each
// introduction field. Chinese and English names and descriptions must differ, showing that both
// are translated. Group, step and solution types are collected across all samples to check
// coverage.
TEST(SampleSolutions, LoadWithMatchingGuidesAndCompleteIntroductions) {
    SolutionStore store({{"packaged", kSamples}});
    const auto catalogue = store.catalogue();
    ASSERT_GE(catalogue->solutions.size(), 4u);
    std::set<std::string> group_types, step_types, solution_types;
    for (const auto& solution : catalogue->solutions) {
        SCOPED_TRACE(solution->id);
        // front() is evaluated only when the expectation fails, that is, when warnings exist.
        EXPECT_TRUE(solution->guide_warnings.empty()) << solution->guide_warnings.front();
        const auto& detail = solution->detail_for(Lang::zh);
        for (const char* field :
             {"cover_image", "gallery", "tags", "partners", "presets", "device_catalog"})
            EXPECT_TRUE(detail.contains(field) && !detail[field].empty()) << field;
        EXPECT_NE(detail["name"], solution->detail_for(Lang::en)["name"]);
        EXPECT_NE(detail["description"], solution->detail_for(Lang::en)["description"]);
        solution_types.insert(detail["solution_type"]);
        const auto deployment = solution->deployment_for(Lang::en);
        for (const auto& preset : deployment["presets"]) {
            EXPECT_FALSE(preset["section"].value("description", "").empty()) << preset["id"];
            for (const auto& group : preset.value("device_groups", json::array()))
                group_types.insert(group["type"].get<std::string>());
        }
        for (const auto& step : deployment["devices"]) {
            step_types.insert(step["type"].get<std::string>());
            EXPECT_FALSE(step["section"].value("description", "").empty()) << step["id"];
            // A script step without auto_deploy is drawn as a manual step: it never runs.
            if (step["type"] == "script") {
                EXPECT_TRUE(step.value("ui_traits", json::object()).value("auto_deploy", false))
                    << step["id"];
            }
        }
    }
    // Group and solution types must match these sets exactly, while step types only need to
    // include the four.
    EXPECT_EQ(group_types, (std::set<std::string>{"single", "multiple", "quantity"}));
    EXPECT_EQ(solution_types, (std::set<std::string>{"solution", "technical"}));
    for (const char* type : {"script", "docker_local", "docker_remote", "manual"})
        EXPECT_TRUE(step_types.contains(type)) << type;
}

} // namespace
