// Structural checks of solution.yaml: each fault is refused with a message that names it.
#include <gtest/gtest.h>

#include "solutions/manifest.h"
#include "solutions/solution.h"
#include "solutions/yaml_json.h"

using namespace qx::solutions;

namespace {

// Smallest valid deployment block. It is appended to cases that test other faults, so each case
// fails only on its own fault.
constexpr const char* kSteps = "deployment: {steps: [{id: run, type: script}]}\n";

// check_manifest takes the parsed YAML and the directory name, which the id must equal. The quoted
// "no" is text, so required is refused. The unquoted yes under targets is a boolean, not a
// mapping. The final check proves the minimal manifest passes.
TEST(ManifestCheck, RefusesStructuralFaults) {
    const struct {
        std::string yaml;
        const char* message;
    } cases[] = {
        {"name: X\n" + std::string(kSteps), "id is missing"},
        {"id: other\nname: X\n" + std::string(kSteps), "differs from the directory name"},
        {"id: Demo\nname: X\n" + std::string(kSteps), "lower-case"},
        {"id: demo\n" + std::string(kSteps), "name is missing"},
        {"id: demo\nname: X\nsolution_type: app\n" + std::string(kSteps), "solution_type must be"},
        {"id: demo\nname: X\n", "deployment is missing"},
        {"id: demo\nname: X\ndeployment: {steps: [{id: run}]}\n", "type is missing"},
        {"id: demo\nname: X\ndeployment: {steps: [{id: a, type: x}, {id: a, type: x}]}\n",
         "duplicate step id \"a\""},
        {"id: demo\nname: X\ndeployment: {steps: [{id: a, type: x, targets: {local: yes}}]}\n",
         "target \"local\" must be a mapping"},
        {"id: demo\nname: X\ndeployment: {steps: [{id: a, type: x, required: \"no\"}]}\n",
         "required must be true or false"},
        {"id: demo\nname: X\nintro: {presets: [{id: p, steps: [ghost]}]}\n" + std::string(kSteps),
         "unknown step \"ghost\""},
        {"id: demo\nname: X\nintro: {presets: [{id: p, device_groups: [{id: g, type: many}]}]}\n" +
             std::string(kSteps),
         "type must be one of single, multiple, quantity"},
        {"id: demo\nname: X\nintro: {presets: [{id: p, device_groups: [{id: g, type: "
         "quantity}]}]}\n" +
             std::string(kSteps),
         "a quantity group needs device_ref"},
    };
    for (const auto& test : cases) {
        try {
            check_manifest(parse_yaml(test.yaml), "demo");
            ADD_FAILURE() << "accepted: " << test.yaml;
        } catch (const SolutionError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos)
                << test.yaml << " -> " << error.what();
        }
    }
    EXPECT_NO_THROW(
        check_manifest(parse_yaml("id: demo\nname: X\n" + std::string(kSteps)), "demo"));
}

// The manifest defines preset p, group g offering only pc, and step run of type script with a
// local target only. Guide sections must name these, and heading attributes must match the
// manifest or be known keys. Once a manifest has presets, a top-level Step is refused.
TEST(GuideAgainstManifest, RefusesSectionsTheManifestDoesNotDefine) {
    const auto manifest = parse_yaml(R"(
id: demo
name: X
intro:
  presets:
    - id: p
      device_groups: [{id: g, type: single, options: [{device_ref: pc}]}]
deployment:
  steps:
    - {id: run, type: script, targets: {local: {}}}
)");
    const struct {
        const char* guide;
        const char* message;
    } cases[] = {
        {"## Preset: Q {#q}\n", "preset \"q\" is not defined"},
        {"## Preset: P {#p}\n### Step: R {#run type=docker_local}\n", "type=docker_local but"},
        {"## Preset: P {#p}\n### Step: R {#run required=false}\n", "required=false but"},
        {"## Preset: P {#p}\n### Step: R {#run colour=red}\n", "unknown attribute colour"},
        {"## Preset: P {#p}\n### Step: R {#run}\n#### Target: T {#remote}\n", "has no target"},
        {"## Preset: P {#p}\n### Devices: G {#h}\n", "has no device group \"h\""},
        {"## Preset: P {#p}\n### Devices: G {#g}\n#### Device: D {#toaster}\n", "has no device"},
        {"### Step: R {#run}\n", "every Step section belongs in a Preset"},
    };
    for (const auto& test : cases) {
        try {
            // The third argument is the file name that appears in the error messages.
            check_guide_against_manifest(parse_guide(test.guide), manifest, "deploy/guide.md");
            ADD_FAILURE() << "accepted: " << test.guide;
        } catch (const SolutionError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos)
                << test.guide << " -> " << error.what();
        }
    }
    // A guide naming every defined section, with attributes equal to the manifest's, is accepted.
    EXPECT_NO_THROW(check_guide_against_manifest(
        parse_guide("## Preset: P {#p}\n### Devices: G {#g}\n#### Device: D {#pc}\n"
                    "### Step: R {#run type=script required=true}\n#### Target: T {#local}\n"),
        manifest, "deploy/guide.md"));
}

} // namespace
