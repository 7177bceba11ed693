// The containers our deployments started on a Docker engine: found by the labels the
// deployment puts on them, described from `docker inspect`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "docker_devices/docker_target.h"

namespace qx::docker_devices {

struct ManagedContainer {
    std::string name;
    std::string solution_id;
    std::string image;                // reference as started, e.g. "team/app:v1"
    std::string image_id;             // id of the image the container runs
    std::string state;                // running, exited, created, paused, restarting, dead
    std::string created;              // ISO 8601
    std::vector<std::string> ports;   // "127.0.0.1:8080->80/tcp"
    std::vector<std::string> volumes; // named volumes it mounts
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> recorded_inputs; // input id -> value it ran with
    std::string compose_project;
    std::string compose_service;
    std::vector<std::string> compose_files;
    std::string compose_working_dir;
};

// An image reference split into name and tag ("host:5000/app:v1" -> "host:5000/app", "v1");
// the tag is empty when the reference has none (or is pinned by digest).
std::pair<std::string, std::string> split_image_reference(const std::string& reference);

// One container from an element of `docker inspect`'s array; solution_id is empty when the
// container does not carry our labels.
ManagedContainer container_from_inspect(const nlohmann::json& inspected);

// Every managed container on the target (throws http::HttpError 502 when docker fails).
std::vector<ManagedContainer> list_managed(DockerTarget& target);

// The managed container of that name (of that solution, when one is given); throws
// http::HttpError 403 for any other name, so a request cannot reach foreign containers.
ManagedContainer require_managed(DockerTarget& target, const std::string& name,
                                 const std::string& solution_id = "");

// The managed containers of one solution; throws http::HttpError 404 when there are none.
std::vector<ManagedContainer> require_app(DockerTarget& target, const std::string& solution_id);

} // namespace qx::docker_devices
