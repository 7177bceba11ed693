// What the pre-deploy check found: one entry per check of each step, with the reason and
// the fix when it failed. Check ids are stable: the web UI names and explains them by id.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::doctor {

enum class CheckStatus { passed, failed, skipped };

struct CheckResult {
    std::string id; // request, ssh_reachable, ssh_host_key, ssh_login, sudo, docker_installed,
                    // docker_compose, docker_daemon, docker_permission, docker_containers,
                    // disk_space, ports, tools, serial_port, architecture
    CheckStatus status = CheckStatus::passed;
    std::string message;    // what was found, in English
    std::string fix;        // what to do about a failure, in English
    std::string fix_action; // a Docker fix-up the deploy page can offer, else empty
    nlohmann::json params = nlohmann::json::object(); // values the texts name (port, path, …)
};

struct StepReport {
    std::string step_id;
    std::string step_name;
    std::vector<CheckResult> checks;
    bool ok() const;
};

struct DoctorReport {
    std::vector<StepReport> steps;
    bool ok() const;
};

std::string_view status_name(CheckStatus status);
nlohmann::json to_json(const DoctorReport& report);

} // namespace qx::doctor
