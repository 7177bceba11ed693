// Structural checks of solution.yaml and of a guide against it, run before anything is
// built from them, so that later code can rely on ids, types and arrays being in place.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solutions/guide.h"

namespace qx::solutions {

// Throws SolutionError("solution.yaml: ...") for the first fault found.
void check_manifest(const nlohmann::json& manifest, const std::string& directory_name);

// Throws SolutionError("<file>: ...") when `guide` names presets, steps, targets, device
// groups or devices that solution.yaml does not define, or contradicts a step's type or
// `required` flag.
void check_guide_against_manifest(const Guide& guide, const nlohmann::json& manifest,
                                  const std::string& file);

// The manifest's deployment steps, presets and a preset's device groups (empty arrays
// when absent).
const nlohmann::json& manifest_steps(const nlohmann::json& manifest);
const nlohmann::json& manifest_presets(const nlohmann::json& manifest);
const nlohmann::json* find_by_id(const nlohmann::json& array, const std::string& id,
                                 const char* key = "id");

} // namespace qx::solutions
