// The configurable fields of a deployed app: the user inputs of the solution's Docker step
// that started it. Current values are read back from the containers' environment (inputs
// are passed upper-cased, e.g. `web_port` -> WEB_PORT); an input the containers do not
// carry shows its default. Saving recreates the app with the new values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "docker_devices/containers.h"
#include "solutions/localize.h"
#include "solutions/solution.h"

namespace qx::docker_devices {

struct AppDefinition {
    std::string step_id;
    nlohmann::json inputs = nlohmann::json::array(); // declared user inputs, unlocalised
};

// The Docker step whose compose project started the app (else the first Docker step that
// runs on this kind of machine); inputs empty when the solution has none.
AppDefinition app_definition(const solutions::Solution& solution, bool local_target,
                             const std::string& compose_project);

// The fields as the configure dialog reads them (localised; `current_value` from the
// containers; password values are never sent back).
nlohmann::json config_fields(const AppDefinition& app,
                             const std::vector<ManagedContainer>& containers, solutions::Lang lang);

// The compose environment that recreates the app with `values` (field id -> text) applied
// over the current values. Throws http::HttpError 422 for unknown ids, non-text values or a
// blank required field. A blank password keeps the current one.
std::map<std::string, std::string>
configured_environment(const AppDefinition& app, const std::string& solution_id,
                       const std::vector<ManagedContainer>& containers,
                       const nlohmann::json& values);

// The current values alone (for recreating after an image update).
std::map<std::string, std::string>
current_environment(const AppDefinition& app, const std::string& solution_id,
                    const std::vector<ManagedContainer>& containers);

} // namespace qx::docker_devices
