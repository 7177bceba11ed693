/*
 * Groups managed containers by solution id and turns each group into one app entry for the devices
 * page. Each entry has the solution's localized name, a status combined from the container states,
 * the union of their ports, the earliest creation text and config fields built from the solution's
 * definition.
 */
#include "docker_devices/managed_apps.h"

#include <algorithm>
#include <map>

#include "docker_devices/app_config.h"

namespace qx::docker_devices {
namespace {

using nlohmann::json;

json app_entry(const std::string& solution_id, const std::vector<ManagedContainer>& containers,
               solutions::SolutionStore& store, bool local_target, const std::string& device_id,
               solutions::Lang lang) {
    auto solution = store.find(solution_id);
    std::string name = solution ? solutions::localized_text(solution->manifest, "name", lang) : "";
    json fields = json::array();
    // Config fields need the solution's definition, so an unknown solution gets none; managed_apps
    // never passes an empty group, and front() is that group's first container by name.
    if (solution)
        fields = config_fields(
            app_definition(*solution, local_target, containers.front().compose_project), containers,
            lang);
    json ports = json::array();
    json entries = json::array();
    std::string deployed_at;
    for (const auto& container : containers) {
        for (const auto& port : container.ports)
            if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
        // Keeps the smallest non-empty created text, which for ISO 8601 texts of one form is the
        // earliest creation.
        if (deployed_at.empty() || (!container.created.empty() && container.created < deployed_at))
            deployed_at = container.created;
        auto [image, tag] = split_image_reference(container.image);
        entries.push_back({{"container_name", container.name},
                           {"image", image},
                           {"current_tag", tag},
                           {"status", container.state}});
    }
    return {{"solution_id", solution_id},
            {"solution_name", name.empty() ? solution_id : name},
            {"status", app_status(containers)},
            {"device_id", device_id},
            {"deployed_at", deployed_at.empty() ? json() : json(deployed_at)},
            {"ports", ports},
            {"containers", entries},
            {"config_fields", fields}};
}

} // namespace

// Example: {exited, paused} gives "paused", {exited, exited} gives "exited", {created, ""} gives
// "created" and {"", exited} gives "unknown"; an empty list is "unknown".
std::string app_status(const std::vector<ManagedContainer>& containers) {
    if (containers.empty()) return "unknown";
    bool any_running = std::any_of(containers.begin(), containers.end(),
                                   [](const ManagedContainer& c) { return c.state == "running"; });
    if (any_running) return "running";
    for (const auto& container : containers)
        if (container.state != "exited")
            return container.state.empty() ? "unknown" : container.state;
    return "exited";
}

json managed_apps(const std::vector<ManagedContainer>& containers, solutions::SolutionStore& store,
                  bool local_target, const std::string& device_id, solutions::Lang lang) {
    std::map<std::string, std::vector<ManagedContainer>> by_solution;
    for (const auto& container : containers)
        by_solution[container.solution_id].push_back(container);
    json apps = json::array();
    for (auto& [solution_id, members] : by_solution) {
        // Sorting by name makes each app's container order, and so its front(), the same on every
        // call.
        std::sort(
            members.begin(), members.end(),
            [](const ManagedContainer& a, const ManagedContainer& b) { return a.name < b.name; });
        apps.push_back(app_entry(solution_id, members, store, local_target, device_id, lang));
    }
    return {{"apps", apps}};
}

} // namespace qx::docker_devices
