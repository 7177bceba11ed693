// The devices page's app list: managed containers grouped per solution.
#pragma once

#include <nlohmann/json.hpp>

#include "docker_devices/containers.h"
#include "solutions/localize.h"
#include "solutions/store.h"

namespace qx::docker_devices {

// One app's status from its containers' states: "running" when any runs (so it can be
// stopped), the common state when all agree, else the first state that is not "exited".
std::string app_status(const std::vector<ManagedContainer>& containers);

// {apps: [ManagedApp...]} ordered by solution id.
nlohmann::json managed_apps(const std::vector<ManagedContainer>& containers,
                            solutions::SolutionStore& store, bool local_target,
                            const std::string& device_id, solutions::Lang lang);

} // namespace qx::docker_devices
