/*
 * Handles a request to start a factory restore. It checks the JSON body and finds the profile by
 * device_type. It then works out the targets and reserves them in the registry. It claims and
 * opens the serial ports, then starts an operation that runs run_restore. A serial profile gets
 * one port per role its steps use, from connection.port, the optional connection.ports and the
 * Himax/ESP32 pairing of one USB device. An SSH profile needs a host and password. Bad input
 * raises HttpError 422, and an unknown device type raises 404.
 */
#include "restore/restore_start.h"

#include <set>

#include "deploy/engine.h"
#include "restore/restore_ports.h"
#include "restore/restore_run.h"
#include "server/http.h"
#include "ssh/connection_fields.h"

namespace qx::restore {
namespace {

using http::HttpError;
using nlohmann::json;

// A missing or null member reads as "", which callers treat as not given; any other non-string
// value is a 422.
std::string string_member(const json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) return "";
    if (!found->is_string()) throw HttpError(422, std::string(name) + " must be a string");
    return found->get<std::string>();
}

// The port of each role the profile's steps use. The chosen port serves the role it is
// (Himax or not); the other role is the companion port of the same USB device, unless
// `connection.ports` names it.
std::map<std::string, std::string> resolve_ports(const RestoreProfile& profile,
                                                 const json& connection) {
    auto chosen = string_member(connection, "port");
    if (chosen.empty()) throw HttpError(422, "connection.port is required");
    std::set<std::string> roles;
    for (const auto& step : profile.steps)
        roles.insert(step.port_role);
    std::map<std::string, std::string> ports;
    // connection.ports is read only for roles the steps use; an empty entry leaves that role to be
    // resolved below.
    if (auto named = connection.find("ports"); named != connection.end() && !named->is_null()) {
        if (!named->is_object()) throw HttpError(422, "connection.ports must be an object");
        for (const auto& role : roles)
            if (auto path = string_member(*named, role.c_str()); !path.empty()) ports[role] = path;
    }
    if (roles.size() == 1) {
        // With a single role the chosen port serves it, with no Himax check. try_emplace keeps a
        // port already named in connection.ports.
        ports.try_emplace(*roles.begin(), chosen);
        return ports;
    }
    // Only boards with two roles need the system enumerated, to learn whether the chosen port is
    // the Himax one and to find its companion.
    auto listed = list_restore_ports();
    bool chosen_is_himax = false;
    for (const auto& port : listed)
        if (serial::PortOwners::key_of(port.device) == serial::PortOwners::key_of(chosen))
            chosen_is_himax = port.is_himax;
    for (const auto& role : roles) {
        if (ports.contains(role)) continue;
        bool himax = role == "himax";
        // For example, with roles esp32 and himax and a chosen non-Himax port, esp32 gets the
        // chosen port. himax gets the other port of the same USB device, or the request fails with
        // 422.
        if (himax == chosen_is_himax) {
            ports[role] = chosen;
        } else if (auto companion = companion_port(listed, chosen, himax)) {
            ports[role] = *companion;
        } else {
            throw HttpError(422, "The " + std::string(himax ? "Himax" : "ESP32") +
                                     " port of the device on " + chosen +
                                     " was not found. Connect the board by USB and refresh "
                                     "the ports.");
        }
    }
    return ports;
}

// The first step using the role sets the baud the port is opened at; 115200 applies if no step
// uses it.
int baud_for(const RestoreProfile& profile, const std::string& role) {
    for (const auto& step : profile.steps)
        if (step.port_role == role) return step.baud;
    return 115200;
}

} // namespace

std::shared_ptr<Operation> start_restore(const json& body, const ProfileCatalogue& catalogue,
                                         OperationRegistry& registry, const app::Context& ctx) {
    if (!body.is_object()) throw HttpError(422, "The body must be a JSON object");
    auto device_type = string_member(body, "device_type");
    if (device_type.empty()) throw HttpError(422, "device_type is required");
    auto profile = catalogue.find(device_type);
    if (!profile) throw HttpError(404, "Unknown device type \"" + device_type + "\"");
    // A missing connection becomes JSON null, which fails the object check below, so every request
    // must carry one.
    auto connection = body.contains("connection") ? body["connection"] : json();
    if (!connection.is_object()) throw HttpError(422, "connection must be an object");

    auto targets = std::make_shared<RestoreTargets>();
    std::vector<std::string> reserved;
    std::vector<std::string> secrets;
    std::map<std::string, std::string> ports;
    if (profile->connection == Connection::serial) {
        ports = resolve_ports(*profile, connection);
        for (const auto& [role, path] : ports)
            reserved.push_back("port:" + serial::PortOwners::key_of(path));
    } else {
        auto credentials = ssh::credentials_from(connection, "root");
        if (credentials.host.empty()) throw HttpError(422, "connection.host is required");
        if (credentials.password.empty()) throw HttpError(422, "connection.password is required");
        // The password is passed to registry.start together with the operation, as its secret.
        secrets.push_back(credentials.password);
        // The "port:" and "host:" prefixes keep serial and SSH targets apart in one reservation
        // list.
        reserved.push_back("host:" + credentials.host);
        targets->ssh = std::move(credentials);
        targets->known_hosts = deploy::known_hosts_file(ctx.config);
    }
    // The reservation is taken before any port is claimed or opened.
    auto reservation =
        std::make_shared<OperationRegistry::Reservation>(registry.reserve(std::move(reserved)));
    for (const auto& [role, path] : ports) {
        // HeldPort declares the claim before the port, so the port is destroyed (closed) before
        // the claim is released.
        auto claim = serial::service_port_owners().claim(path, "a factory restore");
        auto port = serial::TtyPort::open(path, baud_for(*profile, role));
        targets->ports.emplace(role, HeldPort{std::move(claim), std::move(port)});
    }
    // Moving the profile into shared storage lets the started operation own it after this function
    // returns. The targets and reservation are shared with it the same way.
    auto shared_profile = std::make_shared<RestoreProfile>(std::move(*profile));
    return registry.start(
        device_type, std::move(secrets),
        [shared_profile, targets, reservation](Operation& operation, std::stop_token stop) {
            return run_restore(*shared_profile, *targets, operation, stop);
        });
}

} // namespace qx::restore
