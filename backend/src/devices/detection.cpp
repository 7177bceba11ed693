/*
 * Classifies each deployment step of a solution's manifest for the deploy page. Steps are first
 * filtered by preset, using the preset's own step list from intro.presets or else each step's
 * show_when.preset. Each remaining step is then tested in a fixed order. Serial boards are matched
 * against the seen USB serial ports, and SSH and remote Docker steps need the user. Local Docker
 * depends on whether docker answers, scripts count as present, and everything else is manual.
 */
#include "devices/detection.h"

#include <algorithm>

namespace qx::devices {
namespace {

using nlohmann::json;

struct UsbId {
    int vid;
    int pid;
};

// Boards whose USB bridge we know.
std::vector<UsbId> known_bridges(const std::string& type) {
    // esp32_usb accepts either ID pair and himax_usb only the first; any other type has no known
    // bridge.
    if (type == "esp32_usb") return {{0x1a86, 0x55d2}, {0x1a86, 0x7523}};
    if (type == "himax_usb") return {{0x1a86, 0x55d2}};
    return {};
}

// Empty for a non-object, a missing field or a non-string value, so callers compare without type
// checks.
std::string text(const json& object, const char* field) {
    return object.is_object() && object.contains(field) && object[field].is_string()
               ? object[field].get<std::string>()
               : std::string();
}

const json& steps_of(const solutions::Solution& solution) {
    // The static empty array lets the function return a reference even when the manifest has no
    // steps.
    static const json none = json::array();
    const auto& deployment =
        solution.manifest.contains("deployment") ? solution.manifest["deployment"] : none;
    return deployment.is_object() && deployment.contains("steps") ? deployment["steps"] : none;
}

// Step ids a preset lists in solution.yaml, if it lists any.
std::vector<std::string> preset_steps(const solutions::Solution& solution,
                                      const std::string& preset_id) {
    std::vector<std::string> ids;
    const auto& intro = solution.manifest.value("intro", json::object());
    // Every preset with the id adds its steps, and non-string ids are skipped; an empty result
    // means the preset lists none, not that it shows nothing.
    for (const auto& preset : intro.value("presets", json::array()))
        if (text(preset, "id") == preset_id)
            for (const auto& id : preset.value("steps", json::array()))
                if (id.is_string()) ids.push_back(id);
    return ids;
}

bool shown_for(const json& step, const std::string& preset_id,
               const std::vector<std::string>& listed) {
    // Without a preset every step is shown.
    if (preset_id.empty()) return true;
    // A preset's own list overrides the steps' show_when entirely.
    if (!listed.empty())
        return std::find(listed.begin(), listed.end(), text(step, "id")) != listed.end();
    const auto& when = step.value("show_when", json::object());
    if (!when.is_object() || !when.contains("preset")) return true;
    const auto& presets = when["preset"];
    // show_when.preset may be one id or an array of ids; any other type hides the step.
    if (presets.is_string()) return presets == preset_id;
    return presets.is_array() &&
           std::find(presets.begin(), presets.end(), json(preset_id)) != presets.end();
}

bool default_target_remote(const json& step) {
    const auto& targets = step.value("targets", json::object());
    if (!targets.is_object() || targets.empty()) return false;
    std::string chosen;
    // The last target flagged default wins. With none, "local" is used if present, else the first
    // key, which is the smallest since nlohmann objects iterate in key order.
    for (const auto& [id, target] : targets.items())
        if (target.value("default", false) == true) chosen = id;
    if (chosen.empty()) chosen = targets.contains("local") ? "local" : targets.begin().key();
    auto kind = text(targets[chosen], "method");
    if (kind.empty()) kind = text(targets[chosen], "target_type");
    // method is checked before target_type; without either, the target id decides. Example:
    // targets {remote_a: {}} gives chosen remote_a and true.
    return kind.empty() ? chosen.find("remote") != std::string::npos
                        : kind == "remote" || kind == "docker_remote";
}

json detect_serial(const std::string& type, const DetectionFacts& facts) {
    auto wanted = known_bridges(type);
    for (const auto& port : facts.serial_ports) {
        if (!port.usb) continue;
        // With no known bridge any USB port matches, so a connection: serial step takes the first
        // USB serial port; non-USB ports never match.
        bool match =
            wanted.empty() || std::any_of(wanted.begin(), wanted.end(), [&](const UsbId& id) {
                return port.vid == id.vid && port.pid == id.pid;
            });
        if (match)
            return {{"status", "detected"},
                    {"details", {{"port", port.device}, {"description", port.description}}}};
    }
    return {{"status", "not_detected"}, {"details", json::object()}};
}

} // namespace

bool uses_local_docker(const solutions::Solution& solution) {
    for (const auto& step : steps_of(solution))
        if (text(step, "type") == "docker_local") return true;
    return false;
}

json detect_devices(const solutions::Solution& solution, const std::string& preset_id,
                    const DetectionFacts& facts) {
    json results = json::array();
    const auto listed = preset_steps(solution, preset_id);
    for (const auto& step : steps_of(solution)) {
        if (!shown_for(step, preset_id, listed)) continue;
        const auto type = text(step, "type");
        const auto& traits = step.value("ui_traits", json::object());
        json result;
        // The order decides ties: a step that is both serial and SSH-tagged counts as serial, and
        // docker_local is reached only when no remote test matched.
        if (text(traits, "connection") == "serial" || !known_bridges(type).empty()) {
            result = detect_serial(type, facts);
        } else if (type == "docker_remote" || type == "docker_deploy" ||
                   text(traits, "connection") == "ssh" || default_target_remote(step)) {
            result = {{"status", "manual_required"}, {"details", {{"connection", "ssh"}}}};
        } else if (type == "docker_local") {
            result = {{"status", facts.docker_available ? "detected" : "not_detected"},
                      {"details", {{"target", "local"}, {"docker", facts.docker_available}}}};
        } else if (type == "script") {
            result = {{"status", "detected"}, {"details", {{"target", "local"}}}};
        } else {
            result = {{"status", "manual_required"}, {"details", json::object()}};
        }
        // config_id is the step's id, or empty when the step has none.
        result["config_id"] = text(step, "id");
        results.push_back(result);
    }
    return results;
}

} // namespace qx::devices
