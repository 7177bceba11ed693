// The deploy guide (deploy/guide.md, deploy/guide_zh.md): Markdown whose marked headings
// split it into preset, step, target and device-group sections with stable ids. The syntax
// is described in docs/solution-format.md.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::solutions {

class GuideError : public std::runtime_error {
public:
    GuideError(int line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message) {}
};

// Texts below are HTML rendered from the section's Markdown.
struct TargetGuide {
    std::string id, title, description, troubleshoot, post_deploy;
};

struct StepGuide {
    std::string id, title, description, troubleshoot, post_deploy;
    std::map<std::string, std::string> attributes; // e.g. type=script, required=false
    std::vector<TargetGuide> targets;
};

struct DeviceOptionGuide {
    std::string ref, title, description;
};

struct DeviceGroupGuide {
    std::string id, title, description;
    std::vector<DeviceOptionGuide> options;
};

struct PresetGuide {
    std::string id, title, description;
    std::vector<StepGuide> steps;
    std::vector<DeviceGroupGuide> device_groups;
};

struct Guide {
    std::string overview; // text before the first section
    std::vector<PresetGuide> presets;
    std::vector<StepGuide> steps; // steps outside any preset (solutions without presets)

    const PresetGuide* find_preset(const std::string& id) const;
    // The step's section in `preset_id` (empty: outside presets), else its first section.
    const StepGuide* find_step(const std::string& step_id, const std::string& preset_id = {}) const;
};

// Throws GuideError for a heading that breaks the structure (unknown keyword placement,
// missing or duplicate id, malformed attributes).
Guide parse_guide(const std::string& markdown);

// Differences between the structures of two guides (presets, step ids and order, step
// attributes, targets, device groups and options); empty when they match.
std::vector<std::string> compare_guides(const Guide& english, const Guide& chinese);

} // namespace qx::solutions
