/*
 * Writes a new solution's starter files: a solution.yaml built from the form with one "default"
 * preset and one manual "setup" step, English and Chinese deploy guides whose preset and step
 * anchors match those ids, and description pages in both languages.
 */
#include "authoring/skeleton.h"

#include "solutions/yaml_json.h"
#include "store/atomic_file.h"

namespace qx::authoring {
namespace {

// Parsed to JSON and set under "deployment", so its values go through json_to_yaml. Its step id
// "setup" must match the preset's steps list and the {#setup} anchors in both guides.
constexpr const char* kDeployment = R"(steps:
  - id: setup
    name: Set up
    name_zh: 准备
    type: manual
    required: true
post_deployment:
  success_message: The solution is ready.
  success_message_zh: 方案已就绪。
)";

constexpr const char* kGuide = R"(# Deploy guide

Write an overview of the deployment here.

## Preset: Default {#default}

Describe what this preset sets up.

### Step: Set up {#setup type=manual required=true}

Describe what to do in this step.
)";

constexpr const char* kGuideZh = R"(# 部署指南

在这里写部署概述。

## Preset: 默认 {#default}

说明这个组合部署的内容。

### Step: 准备 {#setup type=manual required=true}

说明这一步要做的事情。
)";

std::string description(const std::string& title, const std::string& summary) {
    return "# " + title + "\n\n" + summary + "\n";
}

} // namespace

void write_skeleton(const std::filesystem::path& dir, const std::string& id,
                    const SolutionForm& form) {
    // Starting from a document with only the id key puts id first; the edits below add their keys
    // after it.
    auto manifest = ManifestDocument::parse("id: " + id + "\n");
    apply_form(manifest, form);
    manifest.set_json("intro.tags", nlohmann::json::array());
    manifest.set_json("intro.links", {{"wiki", ""}, {"github", ""}});
    // The single preset lists "setup" as its only step, the same id that the deployment steps and
    // the guides use.
    manifest.set_json(
        "intro.presets",
        nlohmann::json::array(
            {{{"id", "default"}, {"name", "Default"}, {"name_zh", "默认"}, {"steps", {"setup"}}}}));
    manifest.set_json("deployment", solutions::parse_yaml(kDeployment));
    store::write_file_atomic(dir / "solution.yaml", manifest.dump());
    store::write_file_atomic(dir / "deploy/guide.md", kGuide);
    store::write_file_atomic(dir / "deploy/guide_zh.md", kGuideZh);
    store::write_file_atomic(dir / "intro/description.md", description(form.name, form.summary));
    // The Chinese page falls back to the English name and summary when the form leaves them empty,
    // so both description pages have a title and text.
    const auto& name_zh = form.name_zh.empty() ? form.name : form.name_zh;
    const auto& summary_zh = form.summary_zh.empty() ? form.summary : form.summary_zh;
    store::write_file_atomic(dir / "intro/description_zh.md", description(name_zh, summary_zh));
}

} // namespace qx::authoring
