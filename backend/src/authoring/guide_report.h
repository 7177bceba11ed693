// What the management page shows about a solution's deploy guides: the check that the
// English and Chinese guides are well formed and agree, and the deployment structure
// (presets, steps, targets, post-deployment texts) parsed from them.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "solutions/solution.h"

namespace qx::authoring {

// {valid, warnings: [{message}], errors: [{type, message}], en_presets: [id],
//  en_steps_by_preset: {preset id: [{id, title}]}}; reads the files as they are on disk.
nlohmann::json validate_guides(const std::filesystem::path& solution_dir);

// {presets: [{id, name, description, is_default, steps: [{id, name, type, required,
//  targets: [{id, name, is_default}]}]}], post_deployment, validation: {valid}}.
// A solution without presets shows its steps under one preset "default".
nlohmann::json preview_structure(const solutions::Solution& solution);

} // namespace qx::authoring
