// Giving back the program's read-only mappings loses nothing: data written since the start
// keeps its value, and code, constants and exception tables work as before.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/start_up_pages.h"

namespace {

int written_at_start = 0;
const char* const kConstantText = "a constant in the program's read-only data";

// What the program's own executable mapping holds in memory, in kB.
long resident_program_code_kb() {
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool in_code = false;
    long total = 0;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        if (line.find('-') < line.find(' ') &&
            fields >> range >> permissions >> offset >> device >> inode) {
            fields >> path;
            in_code =
                permissions == "r-xp" && path.find("start_up_pages_test") != std::string::npos;
        } else if (in_code && line.rfind("Rss:", 0) == 0) {
            total += std::stol(line.substr(4));
        }
    }
    return total;
}

int thrown_and_caught() {
    try {
        throw std::runtime_error("unwound through released tables");
    } catch (const std::runtime_error& error) {
        return static_cast<int>(std::string(error.what()).size());
    }
}

TEST(StartUpPages, ReleasedMappingsComeBackIntactAndWrittenDataStays) {
    written_at_start = 4242;
    std::string heap_text(1 << 16, 'q');
    long resident_before = resident_program_code_kb();
    ASSERT_GT(resident_before, 0);

    EXPECT_GT(qx::app::release_start_up_pages(), 0u);
    EXPECT_LT(resident_program_code_kb(), resident_before);

    EXPECT_EQ(written_at_start, 4242);
    EXPECT_EQ(heap_text, std::string(1 << 16, 'q'));
    EXPECT_STREQ(kConstantText, "a constant in the program's read-only data");
    EXPECT_EQ(thrown_and_caught(), 31);
    // Twice in a row is as safe as once.
    EXPECT_GT(qx::app::release_start_up_pages(), 0u);
    EXPECT_EQ(written_at_start, 4242);
}

} // namespace
