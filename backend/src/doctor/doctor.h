// The pre-deploy check: for each chosen step of a solution, whether it can run where it is
// meant to, and why not with the fix. It changes nothing: commands only look, no SSH host
// key is remembered, no record is written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/process_registry.h"
#include "doctor/check_result.h"
#include "solutions/store.h"

namespace qx::doctor {

struct DoctorSetting {
    solutions::SolutionStore& store;
    app::ProcessRegistry& processes;
    std::filesystem::path data_dir;    // where local steps work
    std::filesystem::path known_hosts; // remembered SSH host keys (read only)
};

// `body` is a deployment start request (solution_id, preset_id, device_connections,
// options) without `selected_devices`; each of `step_ids` is checked with it.
DoctorReport run_doctor(const DoctorSetting& setting, const nlohmann::json& body,
                        const std::vector<std::string>& step_ids);

} // namespace qx::doctor
