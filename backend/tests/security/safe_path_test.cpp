// Paths from requests stay inside their root: "..", absolute paths and symlinks out are refused.
#include <gtest/gtest.h>

#include "security/safe_path.h"
#include "support/service_process.h"

namespace {

using qx::security::PathCheck;
using qx::security::resolve_inside;

TEST(SafePath, TraversalTable) {
    qx::testing::TempDir dir;
    auto root = dir.path() / "root";
    qx::testing::write_text(root / "gallery" / "a.png", "png");
    qx::testing::write_text(dir.path() / "secret.txt", "secret");
    std::filesystem::create_symlink(dir.path() / "secret.txt", root / "link-out");
    std::filesystem::create_symlink(dir.path(), root / "dir-out");
    std::filesystem::create_symlink(root / "gallery" / "a.png", root / "link-in");

    struct Case {
        std::string relative;
        PathCheck expected;
    };
    for (const auto& c : std::vector<Case>{
             {"gallery/a.png", PathCheck::inside},
             {"gallery//a.png", PathCheck::inside},
             {"missing/file.png", PathCheck::inside},
             {"link-in", PathCheck::inside},
             {"../secret.txt", PathCheck::invalid},
             {"gallery/../../secret.txt", PathCheck::invalid},
             {"gallery/./a.png", PathCheck::invalid},
             {"/etc/passwd", PathCheck::invalid},
             {"", PathCheck::invalid},
             {std::string("a\0b", 3), PathCheck::invalid},
             {"link-out", PathCheck::outside},
             {"dir-out/secret.txt", PathCheck::outside},
             {"dir-out/root/gallery/a.png", PathCheck::inside},
         }) {
        EXPECT_EQ(resolve_inside(root, c.relative).check, c.expected) << c.relative;
    }
    EXPECT_EQ(resolve_inside(root, "gallery/a.png").path,
              std::filesystem::canonical(root / "gallery" / "a.png"));
}

} // namespace
