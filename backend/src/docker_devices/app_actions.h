// What the devices page can do on a Docker engine: check it, act on one managed container,
// update an app's image, remove an app, and clean up unused images. Each call refuses a
// container that is not one our deployments started.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "docker_devices/docker_target.h"
#include "solutions/store.h"

namespace qx::docker_devices {

// {success, device: {hostname, docker_version}}; throws http::HttpError 503 with the reason
// when Docker is missing or not usable.
nlohmann::json check_docker(DockerTarget& target);

// `action` is start, stop or restart (else http::HttpError 422).
nlohmann::json container_action(DockerTarget& target, const std::string& container_name,
                                const std::string& action);

// Pulls the container's image; when its id changed, recreates the container with the
// app's current configuration. {success, updated, recreated, message}.
nlohmann::json check_update(DockerTarget& target, solutions::SolutionStore& store,
                            const std::string& container_name);

struct RemoveRequest {
    std::string solution_id;
    std::vector<std::string> container_names; // empty: every container of the app
    bool remove_images = false;
    bool remove_volumes = false;
};
// {success, containers: [{container_name, success, error?}], images: [...], volumes: [...]}
nlohmann::json remove_app(DockerTarget& target, const RemoveRequest& request);

// {success, space_reclaimed}
nlohmann::json prune_images(DockerTarget& target);

} // namespace qx::docker_devices
