// Pre-checks of Docker-based steps and their fixes. A problem the user can have fixed
// automatically is reported with a fix action; starting the step again with the matching
// flag (`auto_install_docker`, `auto_replace_containers`) performs the fix.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "deploy/machine.h"

namespace qx::deploy {

// Label every container of a deployment carries (the devices page finds them by it).
inline constexpr const char* solution_label = "orvanta.solution_id";
inline constexpr const char* managed_label = "orvanta.managed";

// The project a Docker step's deployment gives `docker compose -p`: its `project_name`
// (else "orvanta-<solution id>"), lower-cased, other characters than [a-z0-9_-] as "-",
// starting at its first letter or digit (the names both Compose generations accept).
std::string compose_project_name(const nlohmann::json& docker, const std::string& solution_id);

// Labels "orvanta.input.<id>" record the values a deployment ran with (never passwords), so
// that its configuration can be read back even when compose only substitutes them.
inline constexpr const char* input_label_prefix = "orvanta.input.";

// A compose override file that gives each of `services` our two labels, plus one label
// per recorded input whose value compose fills in from the input's environment variable
// at every `up` (so a recreation with new values records those):
// services: {name: {labels: {orvanta.solution_id: id, orvanta.managed: "true",
//                            orvanta.input.web_port: "${WEB_PORT}"}}}
std::string compose_label_file(const std::vector<std::string>& services,
                               const std::string& solution_id,
                               const std::vector<std::string>& recorded_inputs = {});

// The engine's version as `docker version` reports it: unlike `docker info --format`, whose
// answer without a daemon is a template error in some clients, it fails with the client's
// "Cannot connect to the Docker daemon" text.
inline const std::vector<std::string> server_version_arguments = {"version", "--format",
                                                                  "{{.Server.Version}}"};

// Whether docker's error output says that no daemon answers.
bool says_daemon_not_running(const std::string& output);

// The plain-words notice for that, naming the machine and how to start Docker there.
std::string daemon_not_running_message(const std::string& where);

struct DockerIssue {
    std::string fix_action; // install_docker, fix_docker_permission, start_docker,
                            // replace_containers; empty when nothing can be done automatically
    std::string message;
    std::vector<std::string> containers; // replace_containers: the ones in the way
    bool can_auto_fix() const { return !fix_action.empty(); }
};

// The first problem that stops `docker compose` of project `project` for `solution_id`
// on the machine, or nothing when Docker is ready.
std::optional<DockerIssue> find_docker_issue(Machine& machine, const std::string& solution_id,
                                             const std::string& project);

// Carries out the issue's fix; returns an error text when it failed.
std::optional<std::string> fix_docker_issue(Machine& machine, const DockerIssue& issue,
                                            const LineHandler& on_lines);

} // namespace qx::deploy
