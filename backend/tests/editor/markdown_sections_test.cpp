// Saving one part of a Markdown file leaves every other part byte for byte as it was.
#include <gtest/gtest.h>

#include "editor/markdown_sections.h"
#include "server/http.h"

namespace {

using namespace qx::editor;
using nlohmann::json;

// Mixes preset, step and target headings carrying `{#id}` attributes, a "#### Notes" heading
// without one, and a code fence holding a line shaped like a preset heading that must not count.
const std::string kGuide = "# Guide\n\nOverview.\n\n"
                           "## Preset: Local {#local}\n\nLocal text.\n\n"
                           "#### Notes\n\nPart of the preset text.\n\n"
                           "### Step: Install {#install type=script}\n\nInstall text.\n\n"
                           "```sh\n## Preset: not a heading {#remote}\n```\n\n"
                           "#### Target: This machine {#local}\n\nTarget text.\n\n"
                           "## Preset: Remote {#remote}\n\nRemote text.\n";

// An introduction with two notes sections, one under a Chinese heading, around a Features section.
const std::string kIntro = "# Demo\n\nMain text.\n\n## Usage Notes\n\nUsage.\n\n"
                           "## Features\n\nFeature text.\n\n## 方案对比\n\nComparison.\n";

struct Case {
    const char* name;
    std::string file;
    json section;
    std::string content, expected;
};

// Cases: a preset's text runs through an unattributed heading up to its first step; the last
// preset runs to the file's end and gets one final newline; `outside` replaces everything but the
// named headings, matched case-insensitively, and the new text is placed by its own headings where
// the outline matches, otherwise at the first replaced part; a null part is the whole file.
TEST(MarkdownSections, ReplacesOnlyThePartNamed) {
    const Case cases[] = {
        {"preset text up to its first own section",
         kGuide,
         {{"preset", "local"}},
         "New *local* text.\n",
         "# Guide\n\nOverview.\n\n## Preset: Local {#local}\n\nNew *local* text.\n\n"
         "### Step: Install {#install type=script}\n\nInstall text.\n\n"
         "```sh\n## Preset: not a heading {#remote}\n```\n\n"
         "#### Target: This machine {#local}\n\nTarget text.\n\n"
         "## Preset: Remote {#remote}\n\nRemote text.\n"},
        {"last preset, a heading inside code is no section",
         kGuide,
         {{"preset", "remote"}},
         "Far away.",
         kGuide.substr(0, kGuide.rfind("Remote text.")) + "Far away.\n"},
        {"introduction text around the usage notes and comparison",
         kIntro,
         {{"outside", {"Usage Notes", "使用须知", "Deployment Comparison", "方案对比"}}},
         "# Demo\n\nEdited main text.\n\n## Features\n\nMore.\n",
         "# Demo\n\nEdited main text.\n\n## Usage Notes\n\nUsage.\n\n## Features\n\nMore.\n\n"
         "## 方案对比\n\nComparison.\n"},
        {"another outline: the new text goes where the first replaced part was",
         kIntro,
         {{"outside", {"Usage Notes", "方案对比"}}},
         "# Demo\n\nAll in one.",
         "# Demo\n\nAll in one.\n\n## Usage Notes\n\nUsage.\n\n## 方案对比\n\nComparison.\n"},
        {"usage notes first stay first",
         "## usage notes \n\nU.\n\n# Main\n\nM.\n",
         {{"outside", {"Usage Notes"}}},
         "# Main\n\nN.",
         "## usage notes \n\nU.\n\n# Main\n\nN.\n"},
        {"whole file", kIntro, nullptr, "All new.\n", "All new.\n"},
    };
    // The part is parsed from its JSON form first, so the parsing and the splice are tested
    // together.
    for (const auto& c : cases)
        EXPECT_EQ(splice_markdown(c.file, parse_markdown_part(c.section), c.content), c.expected)
            << c.name;
}

TEST(MarkdownSections, RefusesPartsThatAreNotThere) {
    // "install" names a step, not a preset, and "cloud" names nothing, so both throw an HTTP
    // error.
    EXPECT_THROW(splice_markdown(kGuide, PresetText{"install"}, "x"), qx::http::HttpError);
    EXPECT_THROW(splice_markdown(kGuide, PresetText{"cloud"}, "x"), qx::http::HttpError);
    // A bare string, a non-string preset id, `outside` given as one string and an unknown key are
    // all refused when parsed.
    for (const json& bad :
         {json("x"), json{{"preset", 3}}, json{{"outside", "Usage"}}, json{{"heading", "x"}}})
        EXPECT_THROW(parse_markdown_part(bad), qx::http::HttpError) << bad.dump();
}

} // namespace
