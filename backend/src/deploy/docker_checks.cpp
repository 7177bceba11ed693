/*
 * Finds the first thing that keeps Docker Compose from running a solution's deployment on a
 * machine and runs the matching fix. It also builds the project name and the label override file
 * that the deployment uses. find_docker_issue checks in order: the docker client, a Compose
 * program, an answering daemon, then containers with this solution's label that belong to another
 * Compose project. Each problem becomes a DockerIssue whose fix_action selects the command
 * fix_docker_issue runs; an empty action means there is no such command.
 */
#include "deploy/docker_checks.h"

#include "common/ascii.h"
#include "deploy/compose_command.h"
#include "deploy/step_plan.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace qx::deploy {
namespace {

using namespace std::chrono_literals;

// Installs from the distribution's own packages, never a downloaded script: docker.io and
// the Compose it offers, the v2 plugin where it has one (docker-compose-v2), else Compose
// v1 (docker-compose, all Debian 12 has).
constexpr const char* kInstallDocker =
    "export DEBIAN_FRONTEND=noninteractive; apt-get update || exit; compose=; "
    "for package in docker-compose-v2 docker-compose; do "
    "if apt-cache show \"$package\" >/dev/null 2>&1; then compose=$package; break; fi; done; "
    "apt-get install -y docker.io $compose";

// A docker command with a 30-second limit; the other MachineCommand fields keep their defaults.
MachineCommand docker(std::vector<std::string> arguments) {
    MachineCommand command;
    command.argv = {"docker"};
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    command.timeout = 30s;
    return command;
}

// Only plain identifiers become labels and variables compose can interpolate.
bool is_input_id(const std::string& id) {
    // Accepts only letters, digits and underscores, not starting with a digit: "web_port" passes,
    // "9port" and "web-port" do not, so those inputs get no label.
    if (id.empty() || std::isdigit(static_cast<unsigned char>(id.front()))) return false;
    return std::all_of(id.begin(), id.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// Everything before the first newline, or the whole text when there is none.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

bool says_daemon_not_running(const std::string& output) {
    // Lower-cased so the match ignores the case docker prints.
    auto text = ascii_lower(output);
    return text.find("cannot connect to the docker daemon") != std::string::npos ||
           text.find("is the docker daemon running") != std::string::npos;
}

std::string daemon_not_running_message(const std::string& where) {
    return "Docker is installed but not running on " + where +
           " — start it with \"sudo systemctl start docker\".";
}

std::string compose_project_name(const nlohmann::json& docker, const std::string& solution_id) {
    // Compose v2 refuses a project name that does not start with a letter or digit (v1 takes
    // it), so whatever comes before the first one is dropped.
    auto clean = [](const std::string& name) {
        std::string result;
        for (char c : ascii_lower(name)) {
            const bool alnum = std::isalnum(static_cast<unsigned char>(c));
            // Nothing is kept until the first letter or digit; after it, any character other than
            // '-' and '_' becomes '-'. "  My App!" gives "my-app-".
            if (alnum || !result.empty()) result += alnum || c == '-' || c == '_' ? c : '-';
        }
        return result;
    };
    // A non-object, a missing key or a non-string project_name all count as no name.
    const auto given = docker.is_object() ? docker.find("project_name") : docker.end();
    auto name = clean(given != docker.end() && given->is_string() ? given->get<std::string>() : "");
    // A name that cleans to nothing falls back; "orvanta-" starts with a letter, so the fallback
    // is never empty.
    return name.empty() ? clean("orvanta-" + solution_id) : name;
}

std::string compose_label_file(const std::vector<std::string>& services,
                               const std::string& solution_id,
                               const std::vector<std::string>& recorded_inputs) {
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "services" << YAML::Value << YAML::BeginMap;
    for (const auto& service : services) {
        out << YAML::Key << service << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "labels" << YAML::Value << YAML::BeginMap;
        // Values are double-quoted so "true" and the ${...} references stay strings rather than
        // YAML booleans or plain scalars.
        out << YAML::Key << solution_label << YAML::Value << YAML::DoubleQuoted << solution_id;
        out << YAML::Key << managed_label << YAML::Value << YAML::DoubleQuoted << "true";
        // Inputs that are not plain identifiers get no label.
        for (const auto& id : recorded_inputs)
            if (is_input_id(id))
                out << YAML::Key << input_label_prefix + id << YAML::Value << YAML::DoubleQuoted
                    << "${" + input_variable(id) + "}";
        out << YAML::EndMap << YAML::EndMap;
    }
    out << YAML::EndMap << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

std::optional<DockerIssue> find_docker_issue(Machine& machine, const std::string& solution_id,
                                             const std::string& project) {
    const auto where = machine.name();
    // `docker --version` needs no daemon, so its failure means the client itself is missing.
    if (!machine.capture(docker({"--version"})).first.ok())
        return DockerIssue{"install_docker", "Docker is not installed on " + where + ".", {}};
    if (!find_compose(machine))
        return DockerIssue{
            "install_docker", "Docker Compose is not installed on " + where + ".", {}};
    // The server version needs the daemon. A failure is classified by its output: permission
    // denied, a daemon that does not answer, or else an issue with no automatic fix.
    auto [info, output] = machine.capture(docker(server_version_arguments));
    if (!info.ok()) {
        if (ascii_lower(output).find("permission denied") != std::string::npos)
            return DockerIssue{"fix_docker_permission",
                               "The user " + machine.user() + " may not use Docker on " + where +
                                   " (permission denied on the Docker socket).",
                               {}};
        if (says_daemon_not_running(output))
            return DockerIssue{"start_docker", daemon_not_running_message(where), {}};
        return DockerIssue{"", "Docker does not work on " + where + ": " + first_line(output), {}};
    }
    // Lists all containers with this solution's label, stopped ones too, as name, tab, Compose
    // project.
    auto [listed, names] = machine.capture(
        docker({"ps", "-a", "--filter", std::string("label=") + solution_label + "=" + solution_id,
                "--format", "{{.Names}}\t{{.Label \"com.docker.compose.project\"}}"}));
    if (!listed.ok())
        return DockerIssue{
            "", "Cannot list the containers on " + where + ": " + first_line(names), {}};
    DockerIssue in_the_way{"replace_containers", "", {}};
    std::istringstream lines(names);
    for (std::string line; std::getline(lines, line);) {
        auto tab = line.find('\t');
        auto name = line.substr(0, tab);
        auto owner = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        // Containers of `project` itself are left for compose to update; others block, including
        // ones without a project label. With project "orvanta-web", "a\torvanta-web" stays and
        // "b\t" is listed.
        if (!name.empty() && owner != project) in_the_way.containers.push_back(name);
    }
    if (in_the_way.containers.empty()) return std::nullopt;
    std::string list;
    for (const auto& name : in_the_way.containers)
        list += (list.empty() ? "" : ", ") + name;
    in_the_way.message = "Containers of an earlier deployment of this solution are in the way on " +
                         where + ": " + list + ".";
    return in_the_way;
}

std::optional<std::string> fix_docker_issue(Machine& machine, const DockerIssue& issue,
                                            const LineHandler& on_lines) {
    // 120 seconds is the limit for the systemctl and usermod fixes; replace_containers restores it
    // after docker() sets 30, and install_docker raises it.
    MachineCommand command;
    command.timeout = 120s;
    if (issue.fix_action == "replace_containers") {
        command = docker({"rm", "-f"});
        command.argv.insert(command.argv.end(), issue.containers.begin(), issue.containers.end());
        command.timeout = 120s;
    } else if (issue.fix_action == "start_docker") {
        command.argv = {"systemctl", "start", "docker"};
        command.privileged = true;
    } else if (issue.fix_action == "fix_docker_permission") {
        command.argv = {"usermod", "-aG", "docker", machine.user()};
        command.privileged = true;
    } else if (issue.fix_action == "install_docker") {
        command.argv = {"sh", "-c", kInstallDocker};
        command.privileged = true;
        command.timeout = 900s;
    } else {
        // Unknown or empty actions run nothing and return an error text.
        return "No automatic fix for: " + issue.message;
    }
    auto result = machine.run(command, on_lines);
    // Nothing means success; a program that never started reports why, otherwise its exit status
    // is named.
    if (result.ok()) return std::nullopt;
    if (!result.started) return result.error;
    return "The fix (" + issue.fix_action + ") failed on " + machine.name() + " (exit status " +
           std::to_string(result.exit_code) + ")";
}

} // namespace qx::deploy
