// The layered solution store: precedence, skipping broken solutions, reloads, and the
// cached list with its live usage figures.
#include <gtest/gtest.h>

#include <fstream>

#include "solutions/store.h"

using namespace qx::solutions;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Fixture solutions are copied from here into the temporary layers, and each test installs only
// the ones it names.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";

// Each test gets a fresh root holding three empty layer directories, so a store built by store()
// sees only what that test installed.
class StoreLayers : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep separate runs and separate tests from sharing, or
        // deleting, each other's root.
        m_root = fs::temp_directory_path() /
                 ("qx-store-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers from a run with the same pid and test name are cleared before the layers are
        // created.
        fs::remove_all(m_root);
        for (const char* layer : {"library", "updates", "packaged"})
            fs::create_directories(m_root / layer);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Copies a fixture solution into a layer, optionally renaming it.
    fs::path install(const char* layer, const char* fixture) {
        // The copy keeps the fixture's directory name, so the solution id stays the same in every
        // layer; only set_name changes the displayed name.
        const auto target = m_root / layer / fixture;
        fs::copy(kCatalog / fixture, target, fs::copy_options::recursive);
        return target;
    }
    static void set_name(const fs::path& dir, const std::string& name) {
        std::ifstream in(dir / "solution.yaml");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // Only the first "name: Demo Basic" is rewritten; 16 is that literal's length, and if a
        // fixture lacks it, find returns npos and replace throws std::out_of_range.
        text.replace(text.find("name: Demo Basic"), 16, "name: " + name);
        std::ofstream(dir / "solution.yaml") << text;
    }
    SolutionStore store() {
        // The order of this list sets precedence: library over updates over packaged.
        return SolutionStore({{"library", m_root / "library"},
                              {"updates", m_root / "updates"},
                              {"packaged", m_root / "packaged"}});
    }

    fs::path m_root;
};

TEST_F(StoreLayers, FirstLayerWinsAndBrokenCopiesFallThrough) {
    // The same id sits in two layers under different names, so the name shows which copy was
    // found.
    set_name(install("packaged", "demo_basic"), "Packaged");
    set_name(install("updates", "demo_basic"), "Updated");
    auto solutions = store();
    EXPECT_EQ(solutions.find("demo_basic")->layer, "updates");
    EXPECT_EQ(solutions.find("demo_basic")->summary_for(Lang::en)["name"], "Updated");

    // A broken library copy must not hide the working one below it.
    const auto library = install("library", "demo_basic");
    // After the library copy is overwritten with unparsable YAML, invalidate makes the store read
    // the id again, and the lookup falls through to the next working layer.
    std::ofstream(library / "solution.yaml") << "id: [broken";
    solutions.invalidate("demo_basic");
    EXPECT_EQ(solutions.find("demo_basic")->layer, "updates");

    fs::remove_all(library);
    set_name(install("library", "demo_basic"), "Library");
    // zh_mismatch is new, and invalidate only rereads the id it is given, so the new solution
    // stays unknown until reload scans every layer.
    install("library", "zh_mismatch");
    solutions.invalidate("demo_basic");
    EXPECT_EQ(solutions.find("demo_basic")->summary_for(Lang::en)["name"], "Library");
    EXPECT_EQ(solutions.find("zh_mismatch"), nullptr); // not yet rescanned
    solutions.reload();
    EXPECT_NE(solutions.find("zh_mismatch"), nullptr);
}

// Broken fixtures share a layer with good ones; the catalogue keeps only the two that load, sorted
// by their order field.
TEST_F(StoreLayers, BrokenSolutionsAreSkippedAndTheRestLoads) {
    for (const char* fixture : {"demo_basic", "broken_yaml", "broken_guide", "zh_mismatch"})
        install("packaged", fixture);
    auto solutions = store();
    const auto catalogue = solutions.catalogue();
    ASSERT_EQ(catalogue->solutions.size(), 2u);
    EXPECT_EQ(catalogue->solutions[0]->id, "demo_basic"); // order 10 before order 20
    EXPECT_EQ(catalogue->solutions[1]->id, "zh_mismatch");
}

TEST_F(StoreLayers, ListCarriesUsageAndRebuildsWhenItChanges) {
    install("packaged", "demo_basic");
    install("packaged", "zh_mismatch");
    auto solutions = store();
    // Three deployments count for demo_basic, and zh_mismatch is in the second set, which the
    // lists report as enabled false. The lambda captures usage by reference, so later edits are
    // seen whenever the store asks again.
    CatalogueUsage usage{{{"demo_basic", 3}}, {"zh_mismatch"}};
    solutions.set_usage_source([&] { return usage; });

    // With false, only the enabled entry comes back; the zh text is the Chinese name from the
    // fixture.
    auto list = json::parse(*solutions.list_json(Lang::zh, false));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["deployed_count"], 3);
    EXPECT_EQ(list[0]["name"], "演示基础");
    // Pointers are compared, not text: a repeated call with nothing changed hands back the same
    // cached body.
    const auto cached = solutions.list_json(Lang::zh, false);
    EXPECT_EQ(cached,
              solutions.list_json(Lang::zh, false)); // same body object while nothing changes

    auto all = json::parse(*solutions.list_json(Lang::en, true));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["enabled"], false);
    EXPECT_EQ(all[1]["deployed_count"], 0);

    // After the count changes, invalidate_usage makes the store ask the usage source again, so the
    // next list shows 4.
    usage.deployed_counts["demo_basic"] = 4;
    solutions.invalidate_usage();
    EXPECT_EQ(json::parse(*solutions.list_json(Lang::zh, false))[0]["deployed_count"], 4);
}

} // namespace
