// The printable manual: a preset's steps in one language, self-contained.
#include <gtest/gtest.h>

#include "server/http.h"
#include "solutions/manual_html.h"

using namespace qx::solutions;

namespace {

const std::filesystem::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";

// build_manual_html takes the solution, a preset id and a language. Steps are numbered in the
// preset's order, and an optional step is marked as such. Images are inlined as base64 data URIs
// and a Content-Security-Policy is set, so the page stands alone.
TEST(Manual, HoldsThePresetsStepsInOrderWithImagesInlined) {
    const auto solution = load_solution(kCatalog / "demo_basic", "packaged");
    const auto html = build_manual_html(solution, "local", Lang::zh);
    EXPECT_NE(html.find("<html lang=\"zh\">"), std::string::npos);
    const auto install = html.find("步骤 1. 安装服务");
    const auto check = html.find("步骤 2. 检查 (可选)");
    ASSERT_NE(install, std::string::npos);
    ASSERT_NE(check, std::string::npos);
    EXPECT_LT(install, check);
    EXPECT_NE(html.find("选择主机。"), std::string::npos);              // device group text
    EXPECT_NE(html.find("<strong>仪表盘</strong>"), std::string::npos); // completion
    EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
    EXPECT_NE(build_manual_html(solution, "local", Lang::en).find("src=\"data:image/png;base64,"),
              std::string::npos);
    // escape_html replaces the five characters that are special in HTML text and attributes.
    EXPECT_EQ(escape_html("<a href=\"x\">'&"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;");
}

// An unknown preset throws HttpError with status 404, so the caller can answer as not found. An
// empty preset id falls back to listing every step.
TEST(Manual, UnknownPresetIsNotFound) {
    const auto solution = load_solution(kCatalog / "demo_basic", "packaged");
    try {
        build_manual_html(solution, "ghost", Lang::en);
        FAIL() << "built a manual for an unknown preset";
    } catch (const qx::http::HttpError& error) {
        EXPECT_EQ(error.status(), 404);
    }
    // Without a preset every step is listed.
    EXPECT_NE(build_manual_html(solution, "", Lang::en).find("Step 2. Check it"),
              std::string::npos);
}

} // namespace
