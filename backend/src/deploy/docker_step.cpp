// `docker_local`, `docker_remote` and `docker_deploy` steps: pre-checks (and fixes when the
// user asked for them), then compose `pull` and `up -d` (`docker compose` or, where only
// Compose v1 is installed, `docker-compose`) of the solution's compose
// file, on this machine or, after copying the files over SFTP, on the remote one. An
// extra compose file adds the solution label to every service.
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <set>

#include "deploy/compose_command.h"
#include "deploy/docker_checks.h"
#include "deploy/step_context.h"

namespace qx::deploy {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Defaults to "orvanta/<solution id>"; a leading "~/" is dropped, and "~" or empty becomes ".". So
// "~/apps/web" gives "apps/web", relative to the home directory.
std::string remote_directory(const json& docker, const std::string& solution_id) {
    std::string dir = docker.value("remote_dir", "orvanta/" + solution_id);
    // SFTP and the login shell both start in the home directory.
    if (dir == "~") return ".";
    if (dir.starts_with("~/")) dir.erase(0, 2);
    return dir.empty() ? "." : dir;
}

// The label file (see compose_label_file) for every service of the compose file.
std::string label_override(const std::filesystem::path& compose_file, const StepPlan& plan) {
    YAML::Node compose;
    try {
        // Read errors are rethrown as runtime_error naming only the file, and a compose file with
        // no services is refused.
        compose = YAML::LoadFile(compose_file.string());
    } catch (const YAML::Exception& error) {
        throw std::runtime_error("Cannot read " + compose_file.filename().string() + ": " +
                                 error.what());
    }
    YAML::Node services = compose["services"];
    if (!services || !services.IsMap() || services.size() == 0)
        throw std::runtime_error(compose_file.filename().string() + " defines no services");
    std::vector<std::string> names;
    for (const auto& service : services)
        names.push_back(service.first.as<std::string>());
    // Secret inputs are left out, so their values are never written into a label.
    std::vector<std::string> recorded;
    for (const auto& [id, value] : plan.inputs)
        if (!plan.secret_inputs.contains(id)) recorded.push_back(id);
    return compose_label_file(names, plan.solution->id, recorded);
}

std::vector<std::string> docker_files(const json& docker) {
    // A missing or non-array `files` gives none; non-string entries are skipped.
    std::vector<std::string> files;
    if (docker.contains("files") && docker["files"].is_array())
        for (const auto& file : docker["files"])
            if (file.is_string()) files.push_back(file.get<std::string>());
    return files;
}

// Runs the pre-checks; performs the fixes the request allows, each at most once.
std::optional<StepOutcome> pre_check(StepContext& context, const std::string& project) {
    auto& reporter = context.reporter;
    const auto& plan = context.plan;
    reporter.event({{"type", "pre_check_started"}});
    reporter.progress(5, "pre_check", "Checking Docker on " + context.machine.name());
    std::set<std::string> fixed;
    // Checks again after each fix, since one fix can reveal the next problem, such as Docker
    // installed but its daemon not started; `fixed` lets each action run at most once.
    while (auto issue = find_docker_issue(context.machine, plan.solution->id, project)) {
        // Replacing containers needs auto_replace_containers; every other fix needs
        // auto_install_docker.
        bool allowed = issue->fix_action == "replace_containers" ? plan.auto_replace_containers
                                                                 : plan.auto_install_docker;
        if (!issue->can_auto_fix() || !allowed || fixed.contains(issue->fix_action)) {
            reporter.log("error", issue->message);
            // An issue that comes back after its own fix ends the step with just its message,
            // without the events that offer the fix again.
            if (fixed.contains(issue->fix_action)) return StepOutcome{false, issue->message};
            reporter.event({{"type", "docker_not_installed"},
                            {"message", issue->message},
                            {"can_auto_fix", issue->can_auto_fix()},
                            {"fix_action", issue->fix_action}});
            reporter.event({{"type", "pre_check_failed"}});
            return StepOutcome{false, issue->message};
        }
        reporter.log("warning", issue->message);
        reporter.progress(10, "fix_docker", "Fixing: " + issue->fix_action);
        // A failed fix ends the step with its error.
        if (auto error = fix_docker_issue(context.machine, *issue, log_lines(reporter))) {
            reporter.log("error", *error);
            return StepOutcome{false, *error};
        }
        reporter.log("info", "Fix applied: " + issue->fix_action);
        fixed.insert(issue->fix_action);
    }
    reporter.event({{"type", "pre_check_passed"}});
    reporter.log("info", "Pre-check passed: Docker is ready on " + context.machine.name());
    return std::nullopt;
}

} // namespace

StepOutcome run_docker_step(StepContext& context) {
    const auto& plan = context.plan;
    auto& reporter = context.reporter;
    const auto& docker = plan.step["docker"];
    const auto project = compose_project_name(docker, plan.solution->id);
    // The compose file's path relative to the solution directory: from config_file when the plan
    // has one, else the step's docker.compose_file.
    const auto compose_relative =
        plan.config_file
            ? std::filesystem::relative(*plan.config_file, plan.solution->dir).generic_string()
            : docker["compose_file"].get<std::string>();
    const auto compose_local = solution_path(*plan.solution, compose_relative, "Compose file");

    // pre_check already requires a Compose program; find_compose is asked again for the program
    // list itself.
    if (auto failed = pre_check(context, project)) return *failed;
    const auto compose_program = find_compose(context.machine);
    if (!compose_program)
        return {false, "Docker Compose is not installed on " + context.machine.name()};

    // Built before anything is uploaded, so an unreadable compose file or one without services
    // fails first.
    const auto labels = label_override(compose_local, plan);
    std::string compose_path, override_path, working_dir;
    if (plan.remote()) {
        const auto dir = remote_directory(docker, plan.solution->id);
        reporter.progress(20, "upload_files", "Uploading files to " + context.machine.name());
        auto files = docker_files(docker);
        files.push_back(compose_relative);
        // The listed files and the compose file go to the remote directory under the same relative
        // paths.
        for (const auto& file : files) {
            reporter.log("info", "Uploading " + file);
            context.session->upload(solution_path(*plan.solution, file, "Docker file"),
                                    dir + "/" + file);
        }
        auto override_file = context.work_dir / "labels.yaml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the upload.
        std::ofstream(override_file) << labels;
        override_path = dir + "/.orvanta-labels.yaml";
        context.session->upload(override_file, override_path);
        compose_path = dir + "/" + compose_relative;
    } else {
        auto override_file = context.work_dir / "labels.yaml";
        std::ofstream(override_file) << labels;
        override_path = override_file.string();
        compose_path = compose_local.string();
        // Locally, compose runs in the compose file's directory; remotely, working_dir stays
        // empty.
        working_dir = compose_local.parent_path().string();
    }

    auto compose = [&](std::vector<std::string> arguments, std::chrono::seconds timeout) {
        MachineCommand command;
        // For example: docker compose -p orvanta-web -f <compose file> -f <label file> pull. The
        // second -f merges the labels into every service.
        command.argv = program_argv(*compose_program,
                                    {"-p", project, "-f", compose_path, "-f", override_path});
        command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
        command.environment = step_environment(plan);
        command.working_dir = working_dir;
        command.timeout = timeout;
        auto result = context.machine.run(command, log_lines(reporter));
        if (result.ok()) return std::optional<std::string>();
        return std::optional<std::string>(failure_reason(result, command, reporter));
    };
    reporter.progress(30, "pull_images", "Pulling images");
    reporter.log("info", "Pulling images for " + project);
    // Pulling may take up to 30 minutes and starting up to 10; either failure ends the step with
    // the reason failure_reason gives.
    if (auto error = compose({"pull"}, 1800s)) return {false, *error};
    reporter.progress(70, "start_services", "Starting services");
    reporter.log("info", "Starting services of " + project);
    // --remove-orphans removes containers of services the compose file no longer defines.
    if (auto error = compose({"up", "-d", "--remove-orphans"}, 600s)) return {false, *error};
    reporter.log("info", "Containers are labelled " + std::string(solution_label) + "=" +
                             plan.solution->id);
    return {true, ""};
}

} // namespace qx::deploy
