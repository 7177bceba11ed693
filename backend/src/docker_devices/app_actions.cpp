/*
 * Carries out the devices page's Docker actions on one DockerTarget, each returning the JSON
 * answer or throwing http::HttpError. Container actions first look the container up with
 * require_managed or require_app, so only containers labelled by deployments are touched.
 * check_update pulls, compares image ids, then rebuilds the app's environment through app_config
 * and hands it to recreate_app. remove_app validates every name up front, then removes containers,
 * then their volumes and images, recording a per-item outcome instead of stopping at the first
 * failure.
 */
#include "docker_devices/app_actions.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "deploy/docker_checks.h"
#include "docker_devices/app_config.h"
#include "docker_devices/containers.h"
#include "docker_devices/recreate.h"
#include "server/http.h"

namespace qx::docker_devices {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string first_line(const std::string& text) {
    auto line = text.substr(0, text.find('\n'));
    line.erase(line.find_last_not_of(" \r") + 1);
    return line;
}

// One removal step's entry of the answer.
json outcome(const char* key, const std::string& name, const DockerOutput& output) {
    json entry = {{key, name}, {"success", output.ok()}};
    if (!output.ok()) entry["error"] = output.failure();
    return entry;
}

// An empty list counts as all succeeded, so volumes that were not asked to be removed do not lower
// success.
bool all_succeeded(const json& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const json& entry) { return entry["success"] == true; });
}

} // namespace

json check_docker(DockerTarget& target) {
    const auto where = target.machine().name();
    // The client check runs first so a missing binary is reported as not installed rather than as
    // a daemon error.
    auto version = target.docker({{"--version"}, 30s, {}, ""});
    if (!version.ok())
        throw http::HttpError(503, "Docker is not installed on " + where + " (" +
                                       version.failure() + ")");
    auto info = target.docker({deploy::server_version_arguments, 30s, {}, ""});
    // A daemon that is down gets its own message; any other failure of the server query falls
    // through to the generic one.
    if (!info.ok() && deploy::says_daemon_not_running(info.err))
        throw http::HttpError(503, deploy::daemon_not_running_message(where));
    if (!info.ok())
        throw http::HttpError(503, "Docker does not work on " + where + ": " + info.failure());
    // docker_version is the first line of the server query's output, not the client --version
    // text.
    return {{"success", true},
            {"device",
             {{"hostname", target.hostname()},
              {"docker_version", first_line(info.out)},
              {"device_id", target.device_id()}}}};
}

json container_action(DockerTarget& target, const std::string& container_name,
                      const std::string& action) {
    static const std::set<std::string> actions = {"start", "stop", "restart"};
    // The action is checked before any Docker call, so an unknown word never reaches the command
    // line.
    if (!actions.contains(action))
        throw http::HttpError(422, "action must be start, stop or restart");
    auto container = require_managed(target, container_name);
    // container.name is passed rather than the raw request name; require_managed has already
    // matched the two.
    target.docker_or_fail({{action, container.name}, 120s, {}, ""},
                          "Cannot " + action + " " + container.name);
    return {{"success", true},
            {"container_name", container.name},
            {"action", action},
            {"message", container.name + ": " + action + " done"}};
}

json check_update(DockerTarget& target, solutions::SolutionStore& store,
                  const std::string& container_name) {
    auto container = require_managed(target, container_name);
    if (container.image.empty())
        throw http::HttpError(409, container.name + " has no image reference to update");
    // A tag rebuilt on the machine itself (or a machine without registry access) cannot
    // pull: the local image of the tag is then the one to compare.
    auto pull = target.docker({{"pull", container.image}, 600s, {}, ""});
    auto local =
        target.docker({{"image", "inspect", "--format", "{{.Id}}", container.image}, 60s, {}, ""});
    const auto newest = first_line(local.out);
    // A failed pull matters only when nothing else can be compared: if the local tag is unreadable
    // or still equals the running image, the pull error is raised; if the local tag already points
    // at a different id, the update goes on with that local image.
    if (!pull.ok() && (!local.ok() || newest == container.image_id))
        target.fail(pull, "Pulling " + container.image + " failed");
    if (!local.ok()) target.fail(local, "Cannot read the image " + container.image);
    // Ids are compared, not tags: a tag that still resolves to the running id is reported as
    // already newest.
    if (newest == container.image_id)
        return {{"success", true},
                {"updated", false},
                {"recreated", false},
                {"message", container.image + " is already the newest version"}};

    auto app = require_app(target, container.solution_id);
    RecreateRequest recreate{container.solution_id, app, {}, {}};
    // When the compose service label is known only that service is recreated; otherwise services
    // stays empty.
    if (!container.compose_service.empty()) recreate.services = {container.compose_service};
    // Without the solution in the store, environment stays empty and the app is recreated without
    // reapplied inputs.
    if (auto solution = store.find(container.solution_id))
        recreate.environment = current_environment(
            app_definition(*solution, target.is_local(), container.compose_project),
            container.solution_id, app);
    try {
        recreate_app(target, recreate);
    } catch (const http::HttpError& error) {
        return {{"success", true},
                {"updated", true},
                {"recreated", false},
                {"message", (pull.ok() ? "Pulled a new " : "Found a newer local ") +
                                container.image + ", but " + error.what()}};
    }
    return {{"success", true},
            {"updated", true},
            {"recreated", true},
            {"message", container.name + " now runs the new " + container.image}};
}

json remove_app(DockerTarget& target, const RemoveRequest& request) {
    auto app = require_app(target, request.solution_id);
    std::vector<ManagedContainer> chosen;
    // With no names given every container of the app is chosen; given names are looked up only
    // among this app's containers, so a name of another solution gets 403 before anything is
    // removed.
    if (request.container_names.empty()) chosen = app;
    // Every name is checked before anything is removed.
    for (const auto& name : request.container_names) {
        auto it = std::find_if(app.begin(), app.end(),
                               [&](const ManagedContainer& c) { return c.name == name; });
        if (it == app.end())
            throw http::HttpError(403, "\"" + name +
                                           "\" is not a container deployed by solution \"" +
                                           request.solution_id + "\"");
        chosen.push_back(*it);
    }

    json containers = json::array(), images = json::array(), volumes = json::array();
    std::vector<std::string> image_refs, volume_names;
    for (const auto& container : chosen) {
        DockerCall remove{{"rm", "-f"}, 120s, {}, ""};
        if (request.remove_volumes) remove.arguments.push_back("-v");
        remove.arguments.push_back(container.name);
        auto output = target.docker(remove);
        containers.push_back(outcome("container_name", container.name, output));
        // A container that could not be removed contributes neither its image nor its volumes, so
        // nothing it still uses is attempted.
        if (!output.ok()) continue;
        if (!container.image.empty() &&
            std::find(image_refs.begin(), image_refs.end(), container.image) == image_refs.end())
            image_refs.push_back(container.image);
        for (const auto& volume : container.volumes)
            if (std::find(volume_names.begin(), volume_names.end(), volume) == volume_names.end())
                volume_names.push_back(volume);
    }
    // Volumes are removed before images, and only the deduplicated names gathered from removed
    // containers.
    if (request.remove_volumes)
        for (const auto& volume : volume_names)
            volumes.push_back(
                outcome("volume", volume, target.docker({{"volume", "rm", volume}, 120s, {}, ""})));
    // Docker refuses images other containers still use; such entries just report that.
    if (request.remove_images)
        for (const auto& image : image_refs)
            images.push_back(
                outcome("image", image, target.docker({{"rmi", image}, 120s, {}, ""})));

    // Image outcomes are left out of success because rmi is expected to fail for images other
    // containers share.
    bool success = all_succeeded(containers) && all_succeeded(volumes);
    return {{"success", success},
            {"containers", containers},
            {"images", images},
            {"volumes", volumes},
            {"message", success
                            ? "Removed " + request.solution_id
                            : "Some parts of " + request.solution_id + " could not be removed"}};
}

json prune_images(DockerTarget& target) {
    auto output = target.docker_or_fail({{"image", "prune", "-a", "-f"}, 600s, {}, ""},
                                        "Cleaning up images failed");
    // "0B" stands when no line reports reclaimed space.
    std::string reclaimed = "0B";
    std::istringstream lines(output);
    // "Total reclaimed space: 1.2GB" yields " 1.2GB", trimmed below to "1.2GB"; if several lines
    // match, the last wins.
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("Total reclaimed space:"); at != std::string::npos)
            reclaimed = first_line(line.substr(line.find(':', at) + 1));
    reclaimed.erase(0, reclaimed.find_first_not_of(' '));
    return {{"success", true}, {"space_reclaimed", reclaimed}};
}

} // namespace qx::docker_devices
