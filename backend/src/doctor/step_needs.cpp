/*
 * Derives a StepNeeds from a step plan by reading the step's JSON, its `checks` block, its input
 * declarations and the device catalogue of the preset. Every lookup goes through member, which
 * yields a shared null for missing keys or non-objects, so a malformed manifest gives defaults
 * rather than exceptions. The step kind sets the defaults (disk room, bash, python3), and declared
 * values replace or add to them.
 */
#include "doctor/step_needs.h"

#include <algorithm>

#include "solutions/manifest.h"

namespace qx::doctor {
namespace {

using nlohmann::json;

// Default disk needs per step kind; a declared non-negative integer disk_mb replaces them.
constexpr std::uint64_t kDockerDiskMb = 2048; // room for pulling a few images
constexpr std::uint64_t kScriptDiskMb = 50;

// Returns a static null by reference, so nested calls like member(member(m, "intro"), ...) work on
// any JSON shape.
const json& member(const json& object, const char* name) {
    static const json none;
    if (!object.is_object()) return none;
    auto it = object.find(name);
    return it == object.end() ? none : *it;
}

std::vector<std::string> texts(const json& value) {
    std::vector<std::string> result;
    // Non-string items are dropped silently.
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) result.push_back(item.get<std::string>());
    return result;
}

void add_unique(std::vector<std::string>& list, const std::string& value) {
    // Linear search keeps first-seen order without duplicates.
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Every input declaration of the step: its own and those of its targets.
std::vector<const json*> input_declarations(const json& step) {
    std::vector<const json*> found;
    auto collect = [&](const json& inputs) {
        if (inputs.is_array())
            for (const auto& input : inputs)
                found.push_back(&input);
    };
    collect(member(step, "user_inputs"));
    // The step's own inputs come first, then those of each target; step["targets"] is reached only
    // after the is_object test.
    if (member(step, "targets").is_object())
        for (const auto& [id, target] : step["targets"].items())
            collect(member(target, "user_inputs"));
    return found;
}

std::string text_of(const json& object, const char* name) {
    const auto& value = member(object, name);
    return value.is_string() ? value.get<std::string>() : "";
}

// The architectures of the devices the preset selects by default, from the catalogue.
std::vector<std::string> preset_architectures(const deploy::StepPlan& plan) {
    std::vector<std::string> result;
    const auto& manifest = plan.solution->manifest;
    const auto& catalog = member(member(manifest, "intro"), "device_catalog");
    // Without a preset id, or with one that matches no preset, the list stays empty.
    const auto* preset =
        plan.preset_id.empty()
            ? nullptr
            : solutions::find_by_id(solutions::manifest_presets(manifest), plan.preset_id);
    if (!preset) return result;
    const auto& groups = member(*preset, "device_groups");
    if (!groups.is_array()) return result;
    for (const auto& group : groups) {
        auto ref = text_of(group, "default");
        auto selections = texts(member(group, "default_selections"));
        // A group's "default" wins, else its first default selection; e.g. default_selections
        // [pi4, jetson] with no default picks only pi4.
        if (ref.empty() && !selections.empty()) ref = selections.front();
        // An empty or unknown ref looks up null and adds nothing; groups are merged without
        // duplicates.
        for (const auto& arch : texts(member(member(catalog, ref.c_str()), "architectures")))
            add_unique(result, arch);
    }
    return result;
}

} // namespace

StepNeeds needs_of(const deploy::StepPlan& plan) {
    StepNeeds needs;
    const auto& declared = member(plan.step, "checks");
    needs.docker = plan.kind == deploy::StepKind::docker;
    needs.disk_mb = needs.docker ? kDockerDiskMb : kScriptDiskMb;
    // Floats, negatives and strings are ignored, keeping the kind's default.
    if (const auto& disk = member(declared, "disk_mb"); disk.is_number_integer() && disk >= 0)
        needs.disk_mb = disk.get<std::uint64_t>();
    // Anything but a real boolean true leaves sudo off.
    needs.sudo = member(declared, "sudo").is_boolean() && declared["sudo"].get<bool>();

    if (plan.kind == deploy::StepKind::script) {
        needs.tools.push_back("bash");
        // python3 is added only when the script's run path ends in .py.
        if (text_of(member(plan.step, "script"), "run").ends_with(".py"))
            needs.tools.push_back("python3");
    }
    for (const auto& tool : texts(member(declared, "tools")))
        add_unique(needs.tools, tool);

    // Ports come from two sources, ids listed under checks.ports and inputs of type "port", merged
    // without duplicates.
    auto port_ids = texts(member(declared, "ports"));
    for (const auto* input : input_declarations(plan.step)) {
        const auto id = text_of(*input, "id");
        const auto type = text_of(*input, "type");
        if (type == "port") add_unique(port_ids, id);
        // A later serial_port input with a value overrides an earlier one.
        if (type == "serial_port" && plan.inputs.contains(id) && !plan.inputs.at(id).empty())
            needs.serial_port = plan.inputs.at(id);
    }
    // Ids with no value or an empty one are dropped, so unfilled ports are never probed.
    for (const auto& id : port_ids)
        if (auto value = plan.inputs.find(id); value != plan.inputs.end() && !value->second.empty())
            needs.ports.push_back({id, value->second});
    needs.architectures = preset_architectures(plan);
    return needs;
}

} // namespace qx::doctor
