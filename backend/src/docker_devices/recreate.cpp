/*
 * Recreates one app's containers with compose from the project and compose files recorded on its
 * first container, after checking that those files still exist on the target. A file lost on a
 * remote machine ends in 409, while locally a label file is written again into a scratch directory
 * and passed along with the files that remain.
 */
#include "docker_devices/recreate.h"

#include <cstdlib>
#include <fstream>
#include <set>

#include "deploy/docker_checks.h"
#include "server/http.h"
#include "store/scratch_dir.h"

namespace qx::docker_devices {
namespace {

using namespace std::chrono_literals;

bool exists_on(DockerTarget& target, const std::string& path) {
    // Locally the file system is asked directly; remotely `test -f` runs there with a 30-second
    // limit, and its success is the answer.
    if (target.is_local()) return std::filesystem::is_regular_file(path);
    deploy::MachineCommand test{{"test", "-f", path}, {}, "", 30s, false};
    return target.machine().capture(test).first.ok();
}

} // namespace

void recreate_app(DockerTarget& target, const RecreateRequest& request) {
    // request.containers must not be empty.
    const auto& first = request.containers.front();
    const auto& app = request.solution_id;
    if (first.compose_project.empty() || first.compose_files.empty())
        throw http::HttpError(409, "The containers of \"" + app +
                                       "\" were not started by docker compose and cannot be "
                                       "recreated; deploy the solution again");
    std::vector<std::string> files;
    bool lost_file = false;
    for (const auto& file : first.compose_files) {
        if (exists_on(target, file))
            files.push_back(file);
        else
            lost_file = true;
    }
    // If no file is left, or any file is lost on a remote machine, the app cannot be rebuilt as
    // recorded.
    if (files.empty() || (lost_file && !target.is_local()))
        throw http::HttpError(409, "The compose files of \"" + app + "\" are missing on " +
                                       target.machine().name() + "; deploy the solution again");

    std::optional<store::ScratchDir> scratch;
    if (lost_file) {
        // The sets drop duplicate services and input ids across containers and hand them over
        // sorted.
        std::set<std::string> services, recorded;
        for (const auto& container : request.containers) {
            if (!container.compose_service.empty()) services.insert(container.compose_service);
            for (const auto& [id, value] : container.recorded_inputs)
                recorded.insert(id);
        }
        scratch.emplace(store::make_scratch_dir(target.data_dir(), "recreate-"));
        auto labels = scratch->path() / "labels.yaml";
        // The label file goes last among the -f files; the scratch holder lives until the function
        // returns, after the compose run.
        std::ofstream(labels) << deploy::compose_label_file({services.begin(), services.end()}, app,
                                                            {recorded.begin(), recorded.end()});
        files.push_back(labels.string());
    }

    DockerCall call;
    // For example, project "p" with files a.yml and labels.yaml and services {web} gives: -p p -f
    // a.yml -f labels.yaml up -d --force-recreate --no-deps web.
    call.arguments = {"-p", first.compose_project};
    for (const auto& file : files) {
        call.arguments.push_back("-f");
        call.arguments.push_back(file);
    }
    for (const char* word : {"up", "-d", "--force-recreate"})
        call.arguments.push_back(word);
    if (!request.services.empty()) {
        call.arguments.push_back("--no-deps");
        call.arguments.insert(call.arguments.end(), request.services.begin(),
                              request.services.end());
    }
    call.environment = request.environment;
    // A remote working directory is used as recorded; a local one is used only when it still
    // exists.
    if (!first.compose_working_dir.empty() &&
        (!target.is_local() || std::filesystem::is_directory(first.compose_working_dir)))
        call.working_dir = first.compose_working_dir;
    call.timeout = 600s;
    auto output = target.compose(call);
    if (!output.ok()) target.fail(output, "Recreating \"" + app + "\" failed");
}

} // namespace qx::docker_devices
