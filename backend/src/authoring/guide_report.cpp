/*
 * Builds two JSON reports for the management page. `validate_guides` reads the English guide, the
 * Chinese guide and solution.yaml from disk, parses each guide and checks it against the manifest
 * if the manifest parsed, then compares the two guides' structure. It collects typed errors and
 * warnings in a Report. `preview_structure` works on a Solution that is already loaded: it lists
 * the presets with their steps and targets in English, falling back from manifest text to guide
 * section titles or ids, and adds the post-deployment text if the manifest has it.
 */
#include "authoring/guide_report.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "solutions/guide.h"
#include "solutions/localize.h"
#include "solutions/manifest.h"
#include "solutions/yaml_json.h"

namespace qx::authoring {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using solutions::Guide;

// Returns nullopt only if the file cannot be opened. An empty file gives an empty string and still
// counts as present.
std::optional<std::string> read_optional(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Errors carry a type (missing_file, parse_error, manifest_mismatch, structure_mismatch); warnings
// carry only a message.
struct Report {
    json warnings = json::array();
    json errors = json::array();
    void error(const std::string& type, const std::string& message) {
        errors.push_back({{"type", type}, {"message", message}});
    }
    void warning(const std::string& message) { warnings.push_back({{"message", message}}); }
};

// A GuideError becomes a parse_error prefixed with the file name, and a SolutionError becomes a
// manifest_mismatch. Any other exception leaves this function.
std::optional<Guide> parse_checked(const std::string& text, const std::string& name,
                                   const json* manifest, Report& report) {
    try {
        auto guide = solutions::parse_guide(text);
        // Without a manifest, only the guide's own syntax is checked.
        if (manifest) solutions::check_guide_against_manifest(guide, *manifest, name);
        return guide;
    } catch (const solutions::GuideError& error) {
        report.error("parse_error", name + ": " + error.what());
    } catch (const solutions::SolutionError& error) {
        report.error("manifest_mismatch", error.what());
    }
    return std::nullopt;
}

// A missing file and a parse failure are both reported as errors. The guides are then parsed
// without the manifest check.
std::optional<json> read_manifest(const fs::path& dir, Report& report) {
    const auto text = read_optional(dir / "solution.yaml");
    if (!text) {
        report.error("missing_file", "solution.yaml not found");
        return std::nullopt;
    }
    try {
        return solutions::parse_yaml(*text);
    } catch (const std::exception& error) {
        report.error("parse_error", std::string("solution.yaml: ") + error.what());
        return std::nullopt;
    }
}

// Maps each preset id to its steps' ids and titles. If a preset id appears twice, the later
// preset's steps replace the earlier ones.
json steps_by_preset(const Guide& guide) {
    auto by_preset = json::object();
    for (const auto& preset : guide.presets) {
        auto steps = json::array();
        for (const auto& step : preset.steps)
            steps.push_back({{"id", step.id}, {"title", step.title}});
        by_preset[preset.id] = std::move(steps);
    }
    return by_preset;
}

} // namespace

json validate_guides(const fs::path& solution_dir) {
    Report report;
    const auto english_text = read_optional(solution_dir / "deploy/guide.md");
    const auto chinese_text = read_optional(solution_dir / "deploy/guide_zh.md");
    json presets = json::array();
    json by_preset = json::object();
    // With neither guide present, only a warning is reported, yet the report is still marked
    // invalid further down.
    if (!english_text && !chinese_text) {
        report.warning("No guide files found (deploy/guide.md, deploy/guide_zh.md)");
    } else {
        const auto manifest = read_manifest(solution_dir, report);
        const json* checked_against = manifest ? &*manifest : nullptr;
        std::optional<Guide> english;
        if (english_text)
            english = parse_checked(*english_text, "deploy/guide.md", checked_against, report);
        else
            report.error("missing_file", "English guide not found (deploy/guide.md)");
        std::optional<Guide> chinese;
        if (chinese_text)
            chinese = parse_checked(*chinese_text, "deploy/guide_zh.md", checked_against, report);
        else
            report.warning("Chinese guide not found (deploy/guide_zh.md)");
        // The structures are compared only when both guides parsed.
        if (english && chinese)
            for (const auto& difference : solutions::compare_guides(*english, *chinese))
                report.error("structure_mismatch", difference);
        // Presets and steps come from the English guide alone; if it did not parse, both stay
        // empty.
        if (english) {
            for (const auto& preset : english->presets)
                presets.push_back(preset.id);
            by_preset = steps_by_preset(*english);
        }
    }
    // For example, if only guide.md exists and it passes the manifest check, there are no errors
    // and valid is true, with one warning about the Chinese guide.
    const bool valid = report.errors.empty() && (english_text || chinese_text);
    return {{"valid", valid},
            {"warnings", report.warnings},
            {"errors", report.errors},
            {"en_presets", presets},
            {"en_steps_by_preset", by_preset}};
}

namespace {

using solutions::Lang;

std::string text_en(const json& object, const std::string& field) {
    return solutions::localized_text(object, field, Lang::en);
}

// A target's name falls back to its id when the English name is empty. A target is the default
// only if "default" is a JSON true.
json target_list(const json& step) {
    auto targets = json::array();
    const auto map = step.value("targets", json::object());
    for (const auto& [id, target] : map.items())
        targets.push_back({{"id", id},
                           {"name", text_en(target, "name").empty() ? id : text_en(target, "name")},
                           {"is_default", target.value("default", false) == true}});
    return targets;
}

json step_entry(const solutions::Solution& solution, const json& step, const std::string& preset) {
    const auto id = step["id"].get<std::string>();
    const auto* section = solution.guide_for(Lang::en).find_step(id, preset);
    // The title of the guide's section for this step under the given preset is preferred; the
    // manifest's English name is used if no section is found or its title is empty.
    auto name = section && !section->title.empty() ? section->title : text_en(step, "name");
    return {{"id", id},
            {"name", name},
            {"type", step.value("type", "")},
            {"required", step.value("required", true) != false},
            {"targets", target_list(step)}};
}

// An explicit "steps" array in the manifest preset is used first. Otherwise the step ids come from
// the English guide's section for that preset, and the list is empty if neither exists.
std::vector<std::string> step_ids_of(const solutions::Solution& solution, const json& preset) {
    std::vector<std::string> ids;
    if (const auto steps = preset.find("steps"); steps != preset.end() && steps->is_array()) {
        for (const auto& id : *steps)
            ids.push_back(id.get<std::string>());
    } else if (const auto* guide = solution.guide_for(Lang::en).find_preset(preset["id"])) {
        for (const auto& step : guide->steps)
            ids.push_back(step.id);
    }
    return ids;
}

json preset_entry(const solutions::Solution& solution, const json& preset, bool is_default,
                  const std::vector<std::string>& step_ids) {
    const auto id = preset["id"].get<std::string>();
    const auto* section = solution.guide_for(Lang::en).find_preset(id);
    auto name = text_en(preset, "name");
    if (name.empty() && section) name = section->title;
    auto steps = json::array();
    const auto& all_steps = solutions::manifest_steps(solution.manifest);
    // Step ids that the manifest's steps do not contain are skipped without a report.
    for (const auto& step_id : step_ids)
        if (const auto* step = solutions::find_by_id(all_steps, step_id))
            steps.push_back(step_entry(solution, *step, section ? id : std::string()));
    return {{"id", id},
            {"name", name.empty() ? id : name},
            {"description", text_en(preset, "description")},
            {"is_default", is_default},
            {"steps", std::move(steps)}};
}

// Returns null if post_deployment is missing or is not an object, so the caller leaves the key
// out.
json post_deployment_of(const json& manifest) {
    const auto deployment = manifest.value("deployment", json::object());
    const auto found = deployment.find("post_deployment");
    if (found == deployment.end() || !found->is_object()) return nullptr;
    auto next_steps = json::array();
    for (const auto& step : found->value("next_steps", json::array()))
        next_steps.push_back(
            {{"label", text_en(step, "title")}, {"text", text_en(step, "description")}});
    return {{"success_message", text_en(*found, "success_message")}, {"next_steps", next_steps}};
}

} // namespace

json preview_structure(const solutions::Solution& solution) {
    auto presets = json::array();
    const auto& manifest_presets = solutions::manifest_presets(solution.manifest);
    bool has_default = false;
    for (const auto& preset : manifest_presets)
        has_default = has_default || preset.value("default", false) == true;
    for (std::size_t i = 0; i < manifest_presets.size(); ++i) {
        const auto& preset = manifest_presets[i];
        // If no preset is marked default, the first one becomes the default. For example, with [a,
        // b{default: true}], b is the default; with [a, b] and no marks, a is.
        const bool is_default = has_default ? preset.value("default", false) == true : i == 0;
        presets.push_back(
            preset_entry(solution, preset, is_default, step_ids_of(solution, preset)));
    }
    // A manifest that has steps but no presets gets a made-up "default" preset, named "Default",
    // that lists every manifest step in order.
    if (manifest_presets.empty() && !solutions::manifest_steps(solution.manifest).empty()) {
        std::vector<std::string> ids;
        for (const auto& step : solutions::manifest_steps(solution.manifest))
            ids.push_back(step["id"]);
        presets.push_back(
            preset_entry(solution, {{"id", "default"}, {"name", "Default"}}, true, ids));
    }
    json structure = {{"presets", std::move(presets)},
                      {"validation", {{"valid", solution.guide_warnings.empty()}}}};
    if (auto post = post_deployment_of(solution.manifest); !post.is_null())
        structure["post_deployment"] = std::move(post);
    return structure;
}

} // namespace qx::authoring
