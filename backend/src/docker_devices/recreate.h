// Recreating a deployed app with compose (`docker compose` or `docker-compose`), from the compose
// files and project its deployment recorded on the containers. The deployment's label file is a
// scratch file on this machine, so when it is gone an equivalent one is written for the run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "docker_devices/containers.h"
#include "docker_devices/docker_target.h"

namespace qx::docker_devices {

struct RecreateRequest {
    std::string solution_id;
    std::vector<ManagedContainer> containers;       // the app's containers
    std::map<std::string, std::string> environment; // compose variables
    std::vector<std::string> services;              // empty: every service of the project
};

// Throws http::HttpError 409 when the app cannot be recreated from what is recorded, 502
// when docker compose fails.
void recreate_app(DockerTarget& target, const RecreateRequest& request);

} // namespace qx::docker_devices
