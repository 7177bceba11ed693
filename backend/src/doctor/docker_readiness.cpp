/*
 * Runs one Docker probe on the machine and spreads its single finding over five fixed checks: the
 * checks before the failing one pass, that one fails with the probe's message and fix-up, and the
 * later ones are skipped. When nothing fails, it also asks docker for its data directory.
 */
#include "doctor/docker_readiness.h"

#include <array>

#include "deploy/docker_checks.h"

namespace qx::doctor {
namespace {

using std::chrono_literals::operator""s;

struct DockerCheck {
    const char* id;
    const char* passed;
    const char* fix;
};

// In the order the problems are found.
constexpr std::array<DockerCheck, 5> kChecks{{
    {"docker_installed", "Docker is installed",
     "Install Docker (sudo apt-get install docker.io), or let the deploy page install it."},
    {"docker_compose", "Docker Compose is available",
     "Install Docker Compose (sudo apt-get install docker-compose-v2, or docker-compose)."},
    {"docker_daemon", "The Docker daemon runs",
     "Start it: sudo systemctl start docker (and enable it to start at boot)."},
    {"docker_permission", "The user may use Docker",
     "Add the user to the docker group (sudo usermod -aG docker $USER), then log in again."},
    {"docker_containers", "No other containers are in the way",
     "Remove the old containers (docker rm -f …), or let the deploy page replace them."},
}};

// Which check an issue fails.
std::size_t failing_check(const deploy::DockerIssue& issue) {
    // A missing install is counted against Compose when the message names Compose, and against
    // Docker otherwise.
    if (issue.fix_action == "install_docker")
        return issue.message.find("Compose") != std::string::npos ? 1 : 0;
    if (issue.fix_action == "start_docker") return 2;
    if (issue.fix_action == "fix_docker_permission") return 3;
    if (issue.fix_action == "replace_containers") return 4;
    return 2; // Docker answers, but not in a way we know: the daemon is the likeliest
}

} // namespace

std::string check_docker(deploy::Machine& machine, const std::string& solution_id,
                         const std::string& project, std::vector<CheckResult>& checks) {
    auto issue = deploy::find_docker_issue(machine, solution_id, project);
    // With no issue the index equals the count, so every check passes. For example, a start_docker
    // issue gives index 2: installed and compose pass, daemon fails, and permission and containers
    // are skipped.
    const std::size_t failed = issue ? failing_check(*issue) : kChecks.size();
    for (std::size_t i = 0; i < kChecks.size(); ++i) {
        CheckResult check{kChecks[i].id,           CheckStatus::passed, kChecks[i].passed, "", "",
                          nlohmann::json::object()};
        if (i == failed) {
            check.status = CheckStatus::failed;
            check.message = issue->message;
            check.fix = kChecks[i].fix;
            check.fix_action = issue->fix_action;
            if (!issue->containers.empty()) check.params["containers"] = issue->containers;
        } else if (i > failed) {
            check.status = CheckStatus::skipped;
            check.message = "Not checked";
        }
        checks.push_back(std::move(check));
    }
    // After a failure the data directory is not asked for, and a failed docker info also returns
    // an empty text.
    if (issue) return "";
    deploy::MachineCommand root;
    root.argv = {"docker", "info", "--format", "{{.DockerRootDir}}"};
    root.timeout = 15s;
    auto [run, output] = machine.capture(root);
    return run.ok() ? output : "";
}

} // namespace qx::doctor
