/*
 * Finds and describes the containers that deployments started on a DockerTarget. list_managed
 * lists names by the managed label, inspect fetches them in one docker inspect call, and
 * container_from_inspect maps each JSON object to a ManagedContainer with image, state, ports,
 * volumes, environment, recorded inputs and compose labels. require_managed and require_app build
 * on list_managed and throw http::HttpError when nothing fits, so callers only receive containers
 * that carry a solution id.
 */
#include "docker_devices/containers.h"

#include <algorithm>
#include <sstream>

#include "deploy/docker_checks.h"
#include "server/http.h"

namespace qx::docker_devices {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A missing path or a non-string value gives "", so absent fields simply stay empty.
std::string text_at(const json& object, const json::json_pointer& pointer) {
    if (!object.contains(pointer)) return "";
    const auto& value = object.at(pointer);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Empty parts are dropped, so a trailing newline or ",," adds no empty entry.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// "80/tcp": [{"HostIp": "127.0.0.1", "HostPort": "8080"}] -> "127.0.0.1:8080->80/tcp"
std::vector<std::string> published_ports(const json& bindings) {
    std::vector<std::string> ports;
    if (!bindings.is_object()) return ports;
    for (const auto& [target, hosts] : bindings.items()) {
        if (!hosts.is_array()) continue;
        for (const auto& host : hosts) {
            auto ip = text_at(host, "/HostIp"_json_pointer);
            auto port = text_at(host, "/HostPort"_json_pointer);
            if (port.empty()) continue;
            auto text = (ip.empty() ? "0.0.0.0" : ip) + ":" + port + "->" + target;
            if (std::find(ports.begin(), ports.end(), text) == ports.end()) ports.push_back(text);
        }
    }
    return ports;
}

std::map<std::string, std::string> environment_of(const json& list) {
    std::map<std::string, std::string> environment;
    if (!list.is_array()) return environment;
    for (const auto& entry : list) {
        if (!entry.is_string()) continue;
        const auto& text = entry.get_ref<const std::string&>();
        auto equals = text.find('=');
        // "A=b=c" maps A to "b=c"; entries with no '=' or a leading '=' are skipped.
        if (equals != std::string::npos && equals > 0)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return environment;
}

std::vector<ManagedContainer> inspect(DockerTarget& target, const std::vector<std::string>& names) {
    // No names means no Docker call at all.
    if (names.empty()) return {};
    DockerCall call{{"inspect", "--type", "container"}, 60s, {}, ""};
    call.arguments.insert(call.arguments.end(), names.begin(), names.end());
    auto output = target.docker(call);
    // A container removed between listing and inspecting is simply left out.
    json inspected = json::parse(output.out, nullptr, false);
    if (!inspected.is_array()) target.fail(output, "Cannot inspect the containers");
    std::vector<ManagedContainer> containers;
    for (const auto& item : inspected)
        containers.push_back(container_from_inspect(item));
    return containers;
}

} // namespace

std::pair<std::string, std::string> split_image_reference(const std::string& reference) {
    // Digest references are returned whole with an empty tag.
    if (reference.find('@') != std::string::npos) return {reference, ""};
    auto colon = reference.rfind(':');
    auto slash = reference.rfind('/');
    // A colon before the last slash is a registry port, not a tag: "registry:5000/app" gives no
    // tag, while "nginx:1.25" gives ("nginx", "1.25").
    if (colon == std::string::npos || colon == 0 || (slash != std::string::npos && slash > colon))
        return {reference, ""};
    return {reference.substr(0, colon), reference.substr(colon + 1)};
}

ManagedContainer container_from_inspect(const json& item) {
    ManagedContainer container;
    container.name = text_at(item, "/Name"_json_pointer);
    // A name reported as "/web" becomes "web".
    if (container.name.starts_with('/')) container.name.erase(0, 1);
    const json labels = item.contains("/Config/Labels"_json_pointer) &&
                                item.at("/Config/Labels"_json_pointer).is_object()
                            ? item.at("/Config/Labels"_json_pointer)
                            : json::object();
    auto label = [&](const char* key) {
        auto it = labels.find(key);
        return it != labels.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // The solution id is set only when the managed label is exactly "true"; otherwise it stays
    // empty and list_managed drops the container.
    if (label(deploy::managed_label) == "true")
        container.solution_id = label(deploy::solution_label);
    container.image = text_at(item, "/Config/Image"_json_pointer);
    container.image_id = text_at(item, "/Image"_json_pointer);
    container.state = text_at(item, "/State/Status"_json_pointer);
    container.created = text_at(item, "/Created"_json_pointer);
    if (item.contains("/HostConfig/PortBindings"_json_pointer))
        container.ports = published_ports(item.at("/HostConfig/PortBindings"_json_pointer));
    // Only mounts of type volume are collected; bind mounts are left out, so remove_app never
    // passes host paths to volume rm.
    if (item.contains("Mounts") && item["Mounts"].is_array())
        for (const auto& mount : item["Mounts"])
            if (text_at(mount, "/Type"_json_pointer) == "volume")
                container.volumes.push_back(text_at(mount, "/Name"_json_pointer));
    if (item.contains("/Config/Env"_json_pointer))
        container.environment = environment_of(item.at("/Config/Env"_json_pointer));
    const std::string prefix = deploy::input_label_prefix;
    // A label of the prefix followed by web_port records input web_port; a label equal to the
    // prefix alone is ignored.
    for (const auto& [key, value] : labels.items())
        if (key.starts_with(prefix) && key.size() > prefix.size() && value.is_string())
            container.recorded_inputs[key.substr(prefix.size())] = value.get<std::string>();
    container.compose_project = label("com.docker.compose.project");
    container.compose_service = label("com.docker.compose.service");
    container.compose_files = split(label("com.docker.compose.project.config_files"), ',');
    container.compose_working_dir = label("com.docker.compose.project.working_dir");
    return container;
}

std::vector<ManagedContainer> list_managed(DockerTarget& target) {
    auto names =
        split(target.docker_or_fail(
                  {{"ps", "-a", "--filter", std::string("label=") + deploy::managed_label + "=true",
                    "--format", "{{.Names}}"},
                   30s,
                   {},
                   ""},
                  "Cannot list the containers"),
              '\n');
    auto containers = inspect(target, names);
    // Containers that passed the label filter but have no solution id are removed here.
    std::erase_if(containers, [](const ManagedContainer& c) { return c.solution_id.empty(); });
    return containers;
}

ManagedContainer require_managed(DockerTarget& target, const std::string& name,
                                 const std::string& solution_id) {
    if (name.empty()) throw http::HttpError(422, "container_name is required");
    // An empty solution_id matches any managed container; an unmanaged and a nonexistent name
    // alike end in 403.
    for (auto& container : list_managed(target))
        if (container.name == name && (solution_id.empty() || container.solution_id == solution_id))
            return container;
    throw http::HttpError(
        403, "\"" + name + "\" is not a container deployed by " +
                 (solution_id.empty() ? "this application" : "solution \"" + solution_id + "\""));
}

std::vector<ManagedContainer> require_app(DockerTarget& target, const std::string& solution_id) {
    auto containers = list_managed(target);
    std::erase_if(containers,
                  [&](const ManagedContainer& c) { return c.solution_id != solution_id; });
    // An app with no containers on this machine is a 404.
    if (containers.empty())
        throw http::HttpError(404, "No containers of solution \"" + solution_id + "\" on " +
                                       target.machine().name());
    return containers;
}

} // namespace qx::docker_devices
