// The shared device catalogue and the list's device filter, built from solution catalogues.
#include <gtest/gtest.h>

#include "solutions/device_index.h"

using namespace qx::solutions;
using nlohmann::json;

namespace {

// Fixture catalogue directory, built by joining the string literal to the build-supplied
// QX_TEST_FIXTURES_DIR macro.
const std::filesystem::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";

TEST(DeviceIndex, CatalogueAndFilterGroupsFollowTheSolutions) {
    // The store gets a single layer named "packaged", and catalogue() returns a handle that is
    // dereferenced below.
    SolutionStore store({{"packaged", kCatalog}});
    const auto catalogue = store.catalogue();

    // The index checks devices[1], so the test relies on the catalogue's device order. Its image
    // becomes a URL under the assets route of demo_basic, the solution that supplies it.
    const auto devices = device_catalog(*catalogue);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1]["id"], "pc");
    EXPECT_EQ(devices[1]["name_i18n"]["zh"], "Linux 电脑");
    EXPECT_EQ(devices[1]["image"], "/api/solutions/demo_basic/assets/intro/gallery/cover.png");

    // The second argument lists switched-off solution ids, so an empty list keeps every solution's
    // devices. Each device counts the solutions that use it.
    const auto groups = device_filter_groups(*catalogue, {}, Lang::zh)["groups"];
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(
        groups[0],
        json({{"id", "computer"},
              {"name", "计算机"},
              {"devices", {{{"ref", "pc"}, {"name", "Linux 电脑"}, {"solution_count", 1}}}}}));
    EXPECT_EQ(groups[1]["id"], "camera");

    // Devices of switched-off solutions leave the filter.
    EXPECT_TRUE(device_filter_groups(*catalogue, {"demo_basic"}, Lang::en)["groups"].empty());
}

} // namespace
