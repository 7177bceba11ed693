// Deploy guide parsing: the section structure, its errors, and comparing two guides.
#include <gtest/gtest.h>

#include "solutions/guide.h"

using namespace qx::solutions;

namespace {

// Fixture with one heading of each kind: "##" Preset, "###" Devices or Step, "####" Device, Target
// or a named block, and "#####" a block inside a target. The {#id key=value} suffix carries the
// section id and its attributes. The fenced heading and the plain "####" heading without an id
// must not open sections.
constexpr const char* kGuide = R"md(# Title is dropped

Overview **text**.

## Preset: Local {#local}

Preset text.

### Devices: Host {#host}

Group text.

#### Device: PC {#pc}

PC text.

### Step: Install {#install type=script required=true}

Step text.

```
### Step: inside a fence {#nope}
```

#### Target: Remote box {#remote}

Target text.

##### Help {#troubleshoot}

Target help.

#### Troubleshooting {#troubleshoot}

Step help.

#### Plain sub-heading

Still step help.

### Step: Check {#check required=false}

#### Then {#post_deploy}

Done text.
)md";

// The top-level "#" title is dropped from the overview. Section texts are rendered to HTML, with
// each paragraph wrapped as "<p>...</p>\n".
TEST(GuideParser, SplitsPresetsStepsTargetsGroupsAndBlocks) {
    const auto guide = parse_guide(kGuide);
    EXPECT_NE(guide.overview.find("<strong>text</strong>"), std::string::npos);
    EXPECT_EQ(guide.overview.find("Title is dropped"), std::string::npos);
    ASSERT_EQ(guide.presets.size(), 1u);
    const auto& preset = guide.presets[0];
    EXPECT_EQ(preset.id, "local");
    EXPECT_EQ(preset.title, "Local");
    EXPECT_EQ(preset.description, "<p>Preset text.</p>\n");

    ASSERT_EQ(preset.device_groups.size(), 1u);
    EXPECT_EQ(preset.device_groups[0].description, "<p>Group text.</p>\n");
    ASSERT_EQ(preset.device_groups[0].options.size(), 1u);
    EXPECT_EQ(preset.device_groups[0].options[0].ref, "pc");

    ASSERT_EQ(preset.steps.size(), 2u);
    const auto& install = preset.steps[0];
    EXPECT_EQ(install.title, "Install");
    EXPECT_EQ(install.attributes.at("type"), "script");
    // The fenced "heading" stays code inside the step text.
    EXPECT_NE(install.description.find("inside a fence"), std::string::npos);
    // Only the "Target:" heading makes a target. The "#####" troubleshoot block below it attaches
    // to that target. The next "####" troubleshoot block closes the target and attaches to the
    // step, and the id-less "####" heading after it keeps adding to the step's help.
    ASSERT_EQ(install.targets.size(), 1u);
    EXPECT_EQ(install.targets[0].title, "Remote box");
    EXPECT_EQ(install.targets[0].troubleshoot, "<p>Target help.</p>\n");
    EXPECT_NE(install.troubleshoot.find("Step help."), std::string::npos);
    EXPECT_NE(install.troubleshoot.find("Still step help."), std::string::npos);
    // Attribute values stay text: required=false is the string "false", not a boolean.
    EXPECT_EQ(preset.steps[1].attributes.at("required"), "false");
    EXPECT_EQ(preset.steps[1].post_deploy, "<p>Done text.</p>\n");
    // find_step looks a step up by its id and its preset id. It returns a pointer into the
    // preset's step list, so the check compares addresses.
    EXPECT_EQ(guide.find_step("check", "local"), &preset.steps[1]);
}

// A guide without presets keeps its steps at top level in guide.steps. A "##" heading whose braces
// do not start with "#" opens no section and stays in the step text.
TEST(GuideParser, AcceptsFullWidthColonAndKeepsLiteralBraces) {
    const auto guide = parse_guide("### Step：安装 {#install}\n\n## Not a section {with braces}\n");
    ASSERT_EQ(guide.steps.size(), 1u);
    EXPECT_EQ(guide.steps[0].title, "安装");
    EXPECT_NE(guide.steps[0].description.find("{with braces}"), std::string::npos);
}

// Each case must throw GuideError with a message containing the fragment. A parse that returns
// records a failure, and an exception of another type escapes the loop and fails the whole test.
TEST(GuideParser, RejectsBrokenStructure) {
    const struct {
        const char* name;
        const char* markdown;
        const char* message;
    } cases[] = {
        {"missing id", "## Preset: Local\n", "needs an {#id}"},
        {"target without step", "## Preset: A {#a}\n#### Target: T {#t}\n", "must follow a Step"},
        {"devices outside preset", "### Devices: D {#d}\n", "inside a Preset"},
        {"device without group", "## Preset: A {#a}\n#### Device: D {#d}\n",
         "must follow a Devices"},
        {"duplicate step", "### Step: A {#a}\n### Step: B {#a}\n", "duplicate step"},
        {"duplicate preset", "## Preset: A {#a}\n## Preset: B {#a}\n", "duplicate preset"},
        {"block outside step", "## Preset: A {#a}\n#### Help {#troubleshoot}\n", "inside a Step"},
        {"mixed steps and presets", "### Step: A {#a}\n## Preset: P {#p}\n", "cannot be mixed"},
    };
    // The loop runs every case even after one fails, because ADD_FAILURE and EXPECT_NE are
    // non-fatal.
    for (const auto& test : cases) {
        try {
            parse_guide(test.markdown);
            ADD_FAILURE() << test.name << ": accepted";
        } catch (const GuideError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos)
                << test.name << ": " << error.what();
        }
    }
}

// The first argument is taken as the English guide and the second as the Chinese one, as the
// message wording shows. Identical guides give no entries, and a missing step gives exactly one.
TEST(GuideComparison, ReportsMissingSectionsAttributesAndOrder) {
    const auto english = parse_guide("## Preset: A {#a}\n### Step: S {#s type=script}\n"
                                     "### Step: T {#t}\n");
    EXPECT_TRUE(compare_guides(english, english).empty());

    const auto missing =
        compare_guides(english, parse_guide("## Preset: A {#a}\n### Step: S {#s type=script}\n"));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(missing[0].find("step \"t\" is missing in the Chinese guide"), std::string::npos);

    const auto attribute = compare_guides(
        english, parse_guide("## Preset: A {#a}\n### Step: S {#s}\n### Step: T {#t}\n"));
    EXPECT_EQ(attribute.size(), 2u); // one entry each way for the changed step

    // Swapping two steps yields one order entry rather than a report for each step.
    const auto order = compare_guides(english, parse_guide("## Preset: A {#a}\n### Step: T {#t}\n"
                                                           "### Step: S {#s type=script}\n"));
    ASSERT_EQ(order.size(), 1u);
    EXPECT_NE(order[0].find("different order"), std::string::npos);
}

} // namespace
