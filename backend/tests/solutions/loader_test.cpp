// Loading a solution directory into the documents the API serves.
#include <gtest/gtest.h>

#include "solutions/documents.h"
#include "solutions/solution.h"

using namespace qx::solutions;
using nlohmann::json;

namespace {

const std::filesystem::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";

// Returns the first element whose "id" equals id, treating elements without "id" as "". On no
// match it records a non-fatal failure and returns a function-local static null value, so the
// reference stays valid after return.
const json& find(const json& array, const std::string& id) {
    for (const auto& item : array)
        if (item.value("id", "") == id) return item;
    static const json none;
    ADD_FAILURE() << "no element " << id;
    return none;
}

// demo_basic is loaded once for every test in the suite. The raw pointer lives from SetUpTestSuite
// to TearDownTestSuite, and because the tests share it, none should change it.
class LoadedSolution : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // load_solution takes the solution directory and the name of the layer it comes from.
        solution = new Solution(load_solution(kCatalog / "demo_basic", "packaged"));
    }
    static void TearDownTestSuite() { delete solution; }
    static inline Solution* solution = nullptr;
};

// summary_for gives the list-page document for one language. name_i18n keeps both languages
// whichever one is chosen. cover_image stays relative to the solution directory, unlike the
// catalogue's API URL.
TEST_F(LoadedSolution, SummaryCarriesTheListFields) {
    const auto& en = solution->summary_for(Lang::en);
    EXPECT_EQ(en["id"], "demo_basic");
    EXPECT_EQ(en["name"], "Demo Basic");
    EXPECT_EQ(en["name_i18n"]["zh"], "演示基础");
    EXPECT_EQ(en["cover_image"], "intro/gallery/cover.png");
    EXPECT_EQ(en["solution_type"], "solution");
    EXPECT_EQ(en["difficulty"], "beginner");
    EXPECT_EQ(en["device_refs"], json({"pc", "cam"}));
    EXPECT_EQ(en["tags"], json({"demo", "yes"}));
    EXPECT_EQ(solution->summary_for(Lang::zh)["estimated_time"], "5 分钟");
}

// detail_for renders the description markdown with GFM, so tables come out as HTML and a raw
// script tag does not pass. Presets in the detail carry no device list; that list belongs to the
// deployment document.
TEST_F(LoadedSolution, DetailRendersTheDescriptionAndKeepsPresetsLight) {
    const auto& en = solution->detail_for(Lang::en);
    const auto description = en["description"].get<std::string>();
    EXPECT_NE(description.find("<table>"), std::string::npos);
    EXPECT_EQ(description.find("<script>"), std::string::npos); // GFM tag filter
    EXPECT_NE(solution->detail_for(Lang::zh)["description"].get<std::string>().find("中文介绍"),
              std::string::npos);
    EXPECT_EQ(en["stats"]["estimated_time"], "5 min");
    EXPECT_EQ(en["intro"]["links"]["wiki"], "https://example.org/wiki");
    EXPECT_EQ(en["gallery"][0]["caption_i18n"]["zh"], "封面");
    EXPECT_EQ(en["device_catalog"]["cam"]["name"], "USB Camera");
    EXPECT_FALSE(en.contains("output_interfaces"));
    const auto& preset = find(en["presets"], "local");
    EXPECT_FALSE(preset.contains("devices"));
    EXPECT_EQ(preset["badge"], "Recommended");
}

// deployment_for lists the manifest's steps under "devices" and puts each step's guide texts under
// "section", with the other language's title in title_i18n. Engine fields such as script and
// user_inputs are copied through unchanged.
TEST_F(LoadedSolution, DeploymentDefinitionCarriesGuideTexts) {
    const auto& zh = solution->deployment_for(Lang::zh);
    EXPECT_EQ(zh["selection_mode"], "sequential");
    ASSERT_EQ(zh["devices"].size(), 2u);
    const auto& install = zh["devices"][0];
    EXPECT_EQ(install["section"]["title"], "安装服务");
    EXPECT_EQ(install["section"]["title_i18n"]["en"], "Install the service");
    EXPECT_NE(install["section"]["troubleshoot"].get<std::string>().find("步骤帮助"),
              std::string::npos);
    EXPECT_EQ(install["targets"]["local"]["section"]["description"], "<p>本机说明。</p>\n");
    EXPECT_EQ(install["script"]["run"], "deploy/install.sh"); // engine fields pass through
    EXPECT_EQ(install["user_inputs"][0]["default"], "8080");

    const auto& local = find(zh["presets"], "local");
    EXPECT_EQ(local["section"]["title"], "本机部署");
    ASSERT_EQ(local["devices"].size(), 2u);
    EXPECT_EQ(local["devices"][1]["id"], "check");
    EXPECT_EQ(local["devices"][1]["section"]["post_deploy"], "<p>一切正常。</p>\n");
    const auto& group = local["device_groups"][0];
    EXPECT_EQ(group["section"]["title"], "主机");
    // The group description joins the Devices section text and the text of the pc option, which is
    // the first option.
    EXPECT_EQ(group["section"]["description"], "<p>选择主机。</p>\n<p>普通电脑。</p>\n");
    EXPECT_EQ(group["options"][0]["device_info"]["name"], "Linux 电脑");
    EXPECT_EQ(group["options"][1]["label"], "摄像头盒");
    // A preset with no steps gives an empty array, not a missing member.
    EXPECT_EQ(find(zh["presets"], "remote")["devices"], json::array());

    EXPECT_EQ(zh["post_deployment"]["success_message"], "<p>打开<strong>仪表盘</strong>。</p>\n");
    EXPECT_EQ(zh["post_deployment"]["next_steps"][0]["title"], "文档");
    EXPECT_NE(zh["guide"]["overview"].get<std::string>().find("概述"), std::string::npos);
}

// preset_section and device_group_section return a null json for an unknown preset, group or
// device instead of throwing. The chosen device's text is appended to the group text, and an empty
// preset id is accepted.
TEST_F(LoadedSolution, SectionsForPresetAndChosenDevice) {
    EXPECT_EQ(preset_section(*solution, "remote", Lang::en)["description"],
              "<p>Remote text.</p>\n");
    EXPECT_TRUE(preset_section(*solution, "ghost", Lang::en).is_null());
    const auto section = device_group_section(*solution, "host", "cam", "local", Lang::en);
    EXPECT_EQ(section["description"], "<p>Pick the host.</p>\n<p>A camera box.</p>\n");
    EXPECT_TRUE(device_group_section(*solution, "host", "toaster", "", Lang::en).is_null());
    EXPECT_TRUE(device_group_section(*solution, "nope", "pc", "", Lang::en).is_null());
    // A group without guide text still answers, with an empty description.
    EXPECT_EQ(device_group_section(*solution, "cams", "cam", "", Lang::en)["description"], "");
}

// Each broken fixture must throw, and the message must name the file at fault relative to the
// solution. A directory that does not exist is reported as a missing solution.yaml.
TEST(SolutionLoader, RefusesBrokenSolutionsNamingTheFile) {
    const struct {
        const char* id;
        const char* message;
    } cases[] = {
        {"broken_yaml", "solution.yaml:"},
        {"broken_guide", "deploy/guide.md: step \"ghost\" is not defined"},
        {"no_such_solution", "solution.yaml: file is missing"},
    };
    for (const auto& test : cases) {
        try {
            load_solution(kCatalog / test.id, "packaged");
            ADD_FAILURE() << test.id << " loaded";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos)
                << test.id << ": " << error.what();
        }
    }
}

// A guide mismatch does not refuse the solution. The comparison message is kept in guide_warnings,
// and a step missing from the Chinese guide takes its English text. Localised output interfaces
// keep their non-text fields, such as the numeric port.
TEST(SolutionLoader, HalfTranslatedGuideLoadsWithWarningAndEnglishFallback) {
    const auto solution = load_solution(kCatalog / "zh_mismatch", "packaged");
    ASSERT_EQ(solution.guide_warnings.size(), 1u);
    EXPECT_NE(solution.guide_warnings[0].find("step \"second\" is missing in the Chinese guide"),
              std::string::npos);
    const auto& zh = solution.deployment_for(Lang::zh);
    EXPECT_EQ(zh["devices"][0]["section"]["description"], "<p>一。</p>\n");
    EXPECT_EQ(zh["devices"][1]["section"]["description"], "<p>Two.</p>\n");
    const auto& detail = solution.detail_for(Lang::zh);
    EXPECT_EQ(detail["output_interfaces"][0]["description"], "JSON 读数");
    EXPECT_EQ(detail["output_interfaces"][0]["port"], 8000);
}

} // namespace
