/*
 * Validates solution.yaml once it has become JSON, and checks a parsed guide against it.
 * check_manifest checks the top-level fields, then check_steps for deployment, then check_presets
 * against the step ids collected in between. Each failure throws SolutionError prefixed with the
 * file name, so validation stops at the first problem. check_guide_against_manifest confirms that
 * guide section ids exist in the manifest, that step attributes agree with it, and that devices
 * belong to their groups. manifest_steps, manifest_presets and find_by_id return an empty array or
 * nullptr for absent parts instead of throwing.
 */
#include "solutions/manifest.h"

#include <re2/re2.h>
#include <set>

#include "content_updates/version.h"
#include "solutions/solution.h"

namespace qx::solutions {
namespace {

// A static value, so the reference returned by manifest_steps and manifest_presets stays valid
// after the call.
const nlohmann::json& empty_array() {
    static const nlohmann::json empty = nlohmann::json::array();
    return empty;
}

[[noreturn]] void fail(const std::string& message) {
    throw SolutionError("solution.yaml: " + message);
}

// True only for a present, non-empty string.
bool is_text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() &&
           !found->get_ref<const std::string&>().empty();
}

// A missing key passes; a value that is not a string or not in the list fails with the choices,
// e.g. "deployment.selection_mode must be one of sequential, single_choice".
void expect_one_of(const nlohmann::json& object, const char* key,
                   std::initializer_list<const char*> allowed, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    if (found->is_string())
        for (const char* value : allowed)
            if (*found == value) return;
    std::string list;
    for (const char* value : allowed)
        list += (list.empty() ? "" : ", ") + std::string(value);
    fail(where + key + " must be one of " + list);
}

// An array of objects with unique non-empty text ids; returns the ids.
std::set<std::string> check_id_array(const nlohmann::json& array, const std::string& what,
                                     const char* key = "id") {
    if (!array.is_array()) fail(what + " must be a list");
    std::set<std::string> ids;
    for (const auto& item : array) {
        // Every element must be an object with a non-empty string under key; the set then catches
        // the first repeated value.
        if (!item.is_object() || !is_text(item, key)) fail("every " + what + " needs a " + key);
        if (!ids.insert(item[key].get<std::string>()).second)
            fail("duplicate " + what + " " + key + " \"" + item[key].get<std::string>() + "\"");
    }
    return ids;
}

void check_steps(const nlohmann::json& deployment) {
    if (!deployment.is_object()) fail("deployment must be a mapping");
    expect_one_of(deployment, "selection_mode", {"sequential", "single_choice"}, "deployment.");
    const auto steps = deployment.find("steps");
    if (steps == deployment.end()) fail("deployment.steps is missing");
    // Runs before the loop below, so each step["id"] read there is known to be a string.
    check_id_array(*steps, "step");
    for (const auto& step : *steps) {
        const auto where = "step \"" + step["id"].get<std::string>() + "\": ";
        if (!is_text(step, "type")) fail(where + "type is missing");
        // targets maps a target id to an object, e.g. targets: {usb: {...}}; the guide's Target
        // ids are later matched against these keys.
        if (step.contains("targets")) {
            if (!step["targets"].is_object())
                fail(where + "targets must be a mapping of target id to target");
            for (const auto& [target_id, target] : step["targets"].items())
                if (!target.is_object())
                    fail(where + "target \"" + target_id + "\" must be a mapping");
        }
        if (step.contains("user_inputs")) check_id_array(step["user_inputs"], "user input");
        if (step.contains("required") && !step["required"].is_boolean())
            fail(where + "required must be true or false");
    }
}

// expect_one_of accepts a missing type, so is_text then requires one to be present.
void check_device_group(const nlohmann::json& group, const std::string& where) {
    expect_one_of(group, "type", {"single", "multiple", "quantity"}, where);
    if (!is_text(group, "type")) fail(where + "type is missing");
    if (group.contains("options")) check_id_array(group["options"], "device option", "device_ref");
    // Quantity groups name a single device_ref and may omit options; single and multiple groups
    // need a non-empty options list.
    if (group["type"] == "quantity" && !is_text(group, "device_ref"))
        fail(where + "a quantity group needs device_ref");
    if (group["type"] != "quantity" && (!group.contains("options") || group["options"].empty()))
        fail(where + "options are missing");
}

void check_presets(const nlohmann::json& presets, const std::set<std::string>& step_ids) {
    check_id_array(presets, "preset");
    for (const auto& preset : presets) {
        const auto where = "preset \"" + preset["id"].get<std::string>() + "\": ";
        // A preset's steps must be strings naming steps already defined under deployment.steps.
        if (const auto steps = preset.find("steps"); steps != preset.end()) {
            if (!steps->is_array()) fail(where + "steps must be a list of step ids");
            for (const auto& step : *steps)
                if (!step.is_string() || !step_ids.contains(step.get<std::string>()))
                    fail(where + "unknown step " + step.dump());
        }
        if (const auto groups = preset.find("device_groups"); groups != preset.end()) {
            check_id_array(*groups, "device group");
            for (const auto& group : *groups)
                check_device_group(group, where + "device group \"" +
                                              group["id"].get<std::string>() + "\": ");
        }
    }
}

[[noreturn]] void guide_fail(const std::string& file, const std::string& message) {
    throw SolutionError(file + ": " + message);
}

void check_step_guide(const StepGuide& section, const nlohmann::json& manifest,
                      const std::string& file) {
    // The step is looked up among all manifest steps, whichever preset section it appears in.
    const auto* step = find_by_id(manifest_steps(manifest), section.id);
    if (!step) guide_fail(file, "step \"" + section.id + "\" is not defined in solution.yaml");
    // Only type and required may appear; required compares as "true" or "false" with a missing
    // value meaning true, so required=false in the guide against a manifest without required
    // fails.
    for (const auto& [key, value] : section.attributes) {
        std::string expected;
        if (key == "type")
            expected = step->value("type", "");
        else if (key == "required")
            expected = step->value("required", true) ? "true" : "false";
        else
            guide_fail(file, "step \"" + section.id + "\": unknown attribute " + key);
        if (value != expected)
            guide_fail(file, "step \"" + section.id + "\": " + key + "=" + value +
                                 " but solution.yaml says " + expected);
    }
    // Every Target in the guide must be a key of the step's targets mapping; manifest targets with
    // no Target section are allowed.
    const auto targets = step->value("targets", nlohmann::json::object());
    for (const auto& target : section.targets)
        if (!targets.contains(target.id))
            guide_fail(file, "step \"" + section.id + "\" has no target \"" + target.id + "\"");
}

} // namespace

// Returns a reference into the manifest, which must outlive its use.
const nlohmann::json& manifest_steps(const nlohmann::json& manifest) {
    const auto deployment = manifest.find("deployment");
    if (deployment == manifest.end() || !deployment->contains("steps")) return empty_array();
    return (*deployment)["steps"];
}

const nlohmann::json& manifest_presets(const nlohmann::json& manifest) {
    const auto intro = manifest.find("intro");
    if (intro == manifest.end() || !intro->is_object() || !intro->contains("presets"))
        return empty_array();
    return (*intro)["presets"];
}

const nlohmann::json* find_by_id(const nlohmann::json& array, const std::string& id,
                                 const char* key) {
    if (!array.is_array()) return nullptr;
    for (const auto& item : array)
        if (item.is_object() && item.value(key, "") == id) return &item;
    return nullptr;
}

// The id must match the pattern and equal the directory name before anything else is checked.
void check_manifest(const nlohmann::json& manifest, const std::string& directory_name) {
    static const RE2 id_pattern("[a-z0-9][a-z0-9_-]*");
    if (!manifest.is_object()) fail("the document must be a mapping");
    if (!is_text(manifest, "id")) fail("id is missing");
    const auto id = manifest["id"].get<std::string>();
    if (!RE2::FullMatch(id, id_pattern))
        fail("id \"" + id + "\" may only hold lower-case letters, digits, '_' and '-'");
    if (id != directory_name)
        fail("id \"" + id + "\" differs from the directory name \"" + directory_name + "\"");
    if (!is_text(manifest, "name")) fail("name is missing");
    expect_one_of(manifest, "solution_type", {"solution", "technical"}, "");
    if (manifest.contains("order") && !manifest["order"].is_number_integer())
        fail("order must be a whole number");
    // A version must be a string accepted by is_valid_version; an unquoted 1.2 arrives as a number
    // and fails.
    if (manifest.contains("version") &&
        (!manifest["version"].is_string() ||
         !content_updates::is_valid_version(manifest["version"].get<std::string>())))
        fail("version must be dot-separated numbers such as \"1.2.0\" (quote a version like "
             "\"1.2\", which YAML would read as a number)");
    if (manifest.contains("intro") && !manifest["intro"].is_object())
        fail("intro must be a mapping");
    if (!manifest.contains("deployment")) fail("deployment is missing");
    check_steps(manifest["deployment"]);
    // check_steps has already validated these ids, so get<std::string>() cannot fail here.
    std::set<std::string> step_ids;
    for (const auto& step : manifest_steps(manifest))
        step_ids.insert(step["id"].get<std::string>());
    check_presets(manifest_presets(manifest), step_ids);
}

void check_guide_against_manifest(const Guide& guide, const nlohmann::json& manifest,
                                  const std::string& file) {
    const auto& presets = manifest_presets(manifest);
    // Presets present in the manifest forbid top-level Step sections in the guide.
    if (!presets.empty() && !guide.steps.empty())
        guide_fail(file, "this solution has presets, so every Step section belongs in a Preset");
    for (const auto& step : guide.steps)
        check_step_guide(step, manifest, file);
    for (const auto& section : guide.presets) {
        const auto* preset = find_by_id(presets, section.id);
        if (!preset)
            guide_fail(file, "preset \"" + section.id + "\" is not defined in solution.yaml");
        for (const auto& step : section.steps)
            check_step_guide(step, manifest, file);
        // The group is looked up only in the preset named by this section.
        const auto groups = preset->value("device_groups", nlohmann::json::array());
        for (const auto& group_section : section.device_groups) {
            const auto* group = find_by_id(groups, group_section.id);
            if (!group)
                guide_fail(file, "preset \"" + section.id + "\" has no device group \"" +
                                     group_section.id + "\"");
            const auto options = group->value("options", nlohmann::json::array());
            // A device passes when it is one of the group's options by device_ref, or when it
            // equals the group's own device_ref as a quantity group has it.
            for (const auto& option : group_section.options)
                if (!find_by_id(options, option.ref, "device_ref") &&
                    group->value("device_ref", "") != option.ref)
                    guide_fail(file, "device group \"" + group_section.id + "\" has no device \"" +
                                         option.ref + "\"");
        }
    }
}

} // namespace qx::solutions
