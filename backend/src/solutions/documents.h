// Builds the JSON documents the API serves for a solution (list entry, detail, deployment
// definition) from its manifest and guides, and the sections fetched on preset or device
// changes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "solutions/solution.h"

namespace qx::solutions {

// Fills summary, detail, deployment and device_refs of a solution whose manifest and
// guides are loaded and checked.
void build_documents(Solution& solution);

// {title, description} of a preset; nullopt-like null when the preset does not exist.
nlohmann::json preset_section(const Solution& solution, const std::string& preset_id, Lang lang);

// {title, description} of a device group for the chosen device (the group's own text
// followed by the device's). The group is looked up in `preset_id` when given, else in the
// first preset that has it. Null when the group or the device is unknown.
nlohmann::json device_group_section(const Solution& solution, const std::string& group_id,
                                    const std::string& device_ref, const std::string& preset_id,
                                    Lang lang);

} // namespace qx::solutions
