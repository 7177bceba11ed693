/*
 * Serves the device endpoints of the deploy page. Handlers registered by register_device_routes
 * read a JSON body or query, then either act on this machine or, when the body carries an SSH
 * host, open a remote session and do the same work there. Audio probing goes through
 * deploy::Machine. The mDNS scan and the audio-probe checks read the solution catalogue through
 * the shared store the handlers capture. A probe command from a request is accepted only when some
 * solution manifest declares that exact text, and failures reach the client as HttpError codes:
 * 422 for bad input, 404 for an unknown solution, 502 for failed remote work.
 */
#include "api/devices.h"

#include "common/ascii.h"

#include <algorithm>
#include <cctype>

#include "api/solution_lookup.h"
#include "api/solutions.h"
#include "deploy/engine.h"
#include "deploy/machine.h"
#include "deploy/remote_session.h"
#include "devices/audio_inputs.h"
#include "devices/detection.h"
#include "devices/mdns.h"
#include "devices/serial_ports.h"
#include "server/schema.h"
#include "solutions/localize.h"
#include "ssh/connection_fields.h"
#include "ssh/shell_quote.h"

namespace qx::api {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Yields an empty string when the body is not an object, lacks the member, or holds a non-string
// there, so callers treat absent and empty alike; e.g. {"audio_probe_command": 5} gives "".
std::string text_field(const json& body, const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_string()
               ? body[name].get<std::string>()
               : std::string();
}

// The SSH connection a body carries, or nothing when it names no host.
std::optional<ssh::Credentials> connection_from(const json& body) {
    // A non-object body, an array say, names no connection, so handlers fall back to this machine.
    if (!body.is_object()) return std::nullopt;
    auto credentials = ssh::credentials_from(body);
    // An empty host means no remote machine, and the other credential fields are then ignored.
    if (credentials.host.empty()) return std::nullopt;
    return credentials;
}

// Probe commands are run only when a solution declares them: the request merely picks one.
bool declared_probe(const json& value, const std::string& key, const std::string& wanted) {
    // Searches the whole manifest tree at any depth: an object member matches when its name equals
    // key and its value equals wanted as a JSON string; otherwise every member value is searched
    // in turn.
    if (value.is_object()) {
        for (const auto& [name, item] : value.items())
            if ((name == key && item == wanted) || declared_probe(item, key, wanted)) return true;
    } else if (value.is_array()) {
        // Arrays have no member names, so only their elements are searched; scalars end the
        // recursion with false.
        for (const auto& item : value)
            if (declared_probe(item, key, wanted)) return true;
    }
    return false;
}

// Walks every solution of the current catalogue and stops at the first manifest declaring the
// pair; with an empty catalogue nothing is declared and the caller answers 422.
bool catalogue_declares(solutions::SolutionStore& store, const std::string& key,
                        const std::string& wanted) {
    for (const auto& solution : store.catalogue()->solutions)
        if (declared_probe(solution->manifest, key, wanted)) return true;
    return false;
}

// Lists capture devices on the given machine, here or remote, by running either the one declared
// probe or the two default listings, then merging what parse_audio_listing finds in every
// successful output.
json audio_inputs(deploy::Machine& machine, const std::string& image, const std::string& command) {
    std::vector<deploy::MachineCommand> probes;
    if (!command.empty()) {
        deploy::MachineCommand probe;
        // With an image, the command runs in a throwaway container that is given the host's
        // /dev/snd so it can see the sound devices; without one it runs directly through sh -c.
        probe.argv = image.empty()
                         ? std::vector<std::string>{"sh", "-c", command}
                         : std::vector<std::string>{"docker", "run", "--rm", "--device", "/dev/snd",
                                                    image,    "sh",  "-c",   command};
        // A container run may first have to pull the image, hence 120 s against 20 s for a plain
        // shell.
        probe.timeout = image.empty() ? 20s : 120s;
        probes.push_back(probe);
    } else {
        // Without a declared command both ALSA and PulseAudio are asked; either may be absent,
        // which is why a failed probe is skipped rather than fatal.
        probes.push_back({{"arecord", "-l"}, {}, "", 10s, false});
        probes.push_back({{"pactl", "list", "short", "sources"}, {}, "", 10s, false});
    }
    json devices = json::array();
    std::string failure;
    for (const auto& probe : probes) {
        auto [result, output] = machine.capture(probe);
        // Only the output of the last failing probe is kept, for the error below.
        if (!result.ok()) {
            failure = output;
            continue;
        }
        for (auto& device : devices::parse_audio_listing(output))
            devices.push_back(device);
    }
    // Only a declared probe that found nothing and failed is an error; the default listings
    // failing just yield an empty list. The message keeps at most 300 characters of probe output.
    if (!command.empty() && devices.empty() && !failure.empty())
        throw http::HttpError(502, "The audio probe failed on " + machine.name() + ": " +
                                       failure.substr(0, 300));
    // One preferred entry over all listings.
    bool seen = false;
    // Keeps the first preferred device and clears the flag on later ones; e.g. flags true, false,
    // true end as true, false, false, since each listing was parsed separately and may have marked
    // its own.
    for (auto& device : devices) {
        if (device["preferred"] == true && seen) device["preferred"] = false;
        seen = seen || device["preferred"] == true;
    }
    return {{"devices", devices}};
}

// A catalogue device that announces a hostname: device_id is its key in device_catalog and device
// is its full entry, used later for localized names.
struct KnownHost {
    std::string hostname;
    std::string device_id;
    json device;
};

// Devices of the catalogue that announce a host name (`hostname` in device_catalog).
std::vector<KnownHost> catalogue_hosts(solutions::SolutionStore& store) {
    std::vector<KnownHost> hosts;
    for (const auto& solution : store.catalogue()->solutions) {
        // A manifest without intro or device_catalog yields an empty object, and a catalog that is
        // not an object is skipped.
        const auto& intro = solution->manifest.value("intro", json::object());
        const auto& catalog = intro.value("device_catalog", json::object());
        if (!catalog.is_object()) continue;
        for (const auto& [id, device] : catalog.items()) {
            auto hostname = text_field(device, "hostname");
            if (hostname.empty()) continue;
            // The first solution naming a hostname wins; later devices with the same hostname are
            // dropped, so each hostname appears once.
            bool known = std::any_of(hosts.begin(), hosts.end(),
                                     [&](const KnownHost& h) { return h.hostname == hostname; });
            if (!known) hosts.push_back({hostname, id, device});
        }
    }
    return hosts;
}

// Classifies an announced host by testing, in catalogue order, whether its lowercased name starts
// with the first label of a catalogue hostname, then by two fixed substrings; an empty result
// means unknown.
std::string device_type(const std::string& hostname, const std::vector<KnownHost>& known) {
    auto name = ascii_lower(hostname);
    for (const auto& host : known) {
        // Without a dot, find gives npos and the whole name is the stem. Example: catalogue
        // hostname "reComputer.local" gives stem "recomputer", so an announced "reComputer-R1100"
        // matches that device id.
        auto stem = ascii_lower(host.hostname.substr(0, host.hostname.find('.')));
        // An empty stem, from a hostname starting with a dot, would prefix every name, so it is
        // skipped.
        if (!stem.empty() && name.starts_with(stem)) return host.device_id;
    }
    if (name.find("raspberry") != std::string::npos) return "raspberry_pi";
    if (name.find("jetson") != std::string::npos) return "jetson";
    return "";
}

// Listens for multicast DNS announcements for the given seconds, tags each host with a device
// type, and lists the catalogue's own hostnames as suggestions.
json scan_network(solutions::SolutionStore& store, int seconds, bool filter_known) {
    auto known = catalogue_hosts(store);
    json devices = json::array();
    for (const auto& host : devices::browse_mdns(std::chrono::seconds(seconds))) {
        auto type = device_type(host.hostname, known);
        // A host offering SSH, SFTP or a workstation service is worth listing even with an unknown
        // type, since the user could still log in to it.
        bool offers_login = host.services.contains("_ssh._tcp.local") ||
                            host.services.contains("_sftp-ssh._tcp.local") ||
                            host.services.contains("_workstation._tcp.local");
        // With filtering on, only hosts that have a known type or offer a login survive; with it
        // off, every announced host is returned.
        if (filter_known && type.empty() && !offers_login) continue;
        devices.push_back({{"ip", host.ip},
                           {"hostname", host.hostname},
                           {"device_type", type.empty() ? json() : json(type)}});
    }
    json suggested = json::array();
    // Suggestions come from the catalogue alone, whether or not that host answered the scan.
    for (const auto& host : known)
        suggested.push_back(
            {{"hostname", host.hostname},
             {"device_id", host.device_id},
             {"device_name", solutions::localized_text(host.device, "name", solutions::Lang::en)},
             {"device_name_i18n",
              {{"en", solutions::localized_text(host.device, "name", solutions::Lang::en)},
               {"zh", solutions::localized_text(host.device, "name", solutions::Lang::zh)}}}});
    return {{"devices", devices}, {"suggested_hosts", suggested}};
}

// Reads ?timeout=: absent or empty gives 3 seconds, and numbers are clamped to 1..10, so 25
// becomes 10 and 0 becomes 1.
int scan_seconds(const http::Request& request) {
    auto value = request.query_value("timeout");
    if (!value || value->empty()) return 3;
    try {
        // std::stoi reads a leading number and ignores the rest, so "5s" gives 5; text without
        // one, or a number beyond int, throws and is reported as 422.
        return std::clamp(std::stoi(*value), 1, 10);
    } catch (const std::exception&) {
        throw http::HttpError(422, "timeout must be a number of seconds");
    }
}

// {host, port, username, password}: the machine to ask over SSH; none means this machine.
schema::Schema ssh_connection(std::initializer_list<std::pair<std::string, schema::Schema>> more,
                              std::vector<std::string> required = {}) {
    // The four connection properties are set after the caller's own members, overwriting any of
    // the same name; host is required only when the caller lists it.
    auto body = schema::object(more, std::move(required));
    body["properties"]["host"] = schema::text("SSH host; none or empty: this machine");
    body["properties"]["port"] = schema::integer("SSH port (22)");
    body["properties"]["username"] = schema::text();
    body["properties"]["password"] = schema::text("Kept in memory for this request only");
    return body;
}

// Schema of the serial-port answer: a required array of ports, each with device, description and a
// preferred flag.
schema::Schema port_choices() {
    using namespace schema;
    return object({{"ports", array(object({{"device", text()},
                                           {"description", text()},
                                           {"preferred", flag("The first USB port")}}))}},
                  {"ports"});
}

} // namespace

// Gathers the facts detection needs from this machine, then leaves the per-step decision to
// devices::detect_devices.
nlohmann::json detect_solution_devices(app::Context& ctx, const solutions::Solution& solution,
                                       const std::string& preset_id) {
    devices::DetectionFacts facts;
    facts.serial_ports = devices::list_serial_ports();
    // Docker is checked only for solutions that use the local engine; it counts as available when
    // docker --version succeeds within 5 seconds.
    if (devices::uses_local_docker(solution)) {
        deploy::LocalMachine here(ctx.processes, nullptr);
        facts.docker_available =
            here.capture({{"docker", "--version"}, {}, "", 5s, false}).first.ok();
    }
    return devices::detect_devices(solution, preset_id, facts);
}

void register_device_routes(server::Router& router, app::Context& ctx) {
    // The handlers dereference this raw context pointer on every request, so ctx has to stay alive
    // as long as the routes do.
    auto store = ensure_solution_store(ctx);
    app::Context* context = &ctx;

    router.add({"GET", "/api/devices/detect/{solution_id}", "devices",
                "Detect the devices of a solution's steps (?preset=)",
                [store, context](const http::Request& request) {
                    const auto& id = request.param("solution_id");
                    auto solution = store->find(id);
                    // An unknown solution id is a 404 before any probing.
                    if (!solution) throw http::HttpError(404, "Solution \"" + id + "\" not found");
                    return http::Response::json(detect_solution_devices(
                        *context, *solution, request.query_value("preset").value_or("")));
                }},
               {.description = "For each step of the solution (of a preset, when given): whether "
                               "its device is found here (serial ports, Docker) or needs to be "
                               "named by hand.",
                .path = {{"solution_id", "The solution id"}},
                .query = {{"preset", "Only the steps of this preset"}},
                .response = schema::array(schema::any_object("step id, status and details"))});
    router.add({"GET", "/api/devices/ports", "devices", "Serial ports of this machine",
                [](const http::Request&) {
                    return http::Response::json(devices::ports_json(devices::list_serial_ports()));
                }},
               {.description = "The serial ports of this machine with their USB ids.",
                .response = schema::array(
                    schema::object({{"device", schema::text("e.g. /dev/ttyUSB0")},
                                    {"description", schema::text()},
                                    {"vid", schema::nullable(schema::text("USB vendor id"))},
                                    {"pid", schema::nullable(schema::text("USB product id"))}},
                                   {"device", "description", "vid", "pid"}))});
    router.add({"POST", "/api/devices/serial-ports", "devices",
                "Serial ports of this machine, or of the machine named by an SSH connection",
                [context](const http::Request& request) {
                    // An empty body is read as an empty object, which names no host and so lists
                    // this machine's ports.
                    auto body = request.body.empty() ? json::object() : request.json();
                    auto credentials = connection_from(body);
                    if (!credentials)
                        return http::Response::json(
                            devices::serial_port_choices(devices::list_serial_ports()));
                    auto session = deploy::open_remote_session(*context, *credentials);
                    // The listing script is shell-quoted so the whole of it reaches sh -c as a
                    // single argument.
                    auto [status, output] = session->run(
                        std::string("sh -c ") + ssh::shell_quote(devices::remote_serial_listing));
                    // A nonzero exit becomes a 502 that carries the remote output.
                    if (status != 0)
                        throw http::HttpError(502, "Listing serial ports failed: " + output);
                    return http::Response::json(
                        devices::serial_port_choices(devices::parse_remote_listing(output)));
                }},
               {.description = "Serial ports to choose from, here or on the machine reached over "
                               "SSH; the first USB port is marked preferred.",
                .request = ssh_connection({}),
                .response = port_choices(),
                .errors = {{502, "The remote listing failed"}}});
    router.add({"POST", "/api/devices/audio-inputs", "devices",
                "Audio capture devices here or over SSH (optionally with the solution's probe)",
                [context, store](const http::Request& request) {
                    auto body = request.body.empty() ? json::object() : request.json();
                    auto image = text_field(body, "audio_probe_image");
                    auto command = text_field(body, "audio_probe_command");
                    // The checks run in this order: the command must be declared by some solution,
                    // then the image must be, then an image needs a command; so an undeclared
                    // image sent without a command is reported as undeclared.
                    if (!command.empty() &&
                        !catalogue_declares(*store, "audio_probe_command", command))
                        throw http::HttpError(422, "No solution declares this audio probe command");
                    if (!image.empty() && !catalogue_declares(*store, "audio_probe_image", image))
                        throw http::HttpError(422, "No solution declares this audio probe image");
                    if (!image.empty() && command.empty())
                        throw http::HttpError(422, "audio_probe_image needs audio_probe_command");
                    // A body with a host runs the probes over SSH through a RemoteMachine wrapping
                    // the session; otherwise they run here.
                    if (auto credentials = connection_from(body)) {
                        auto session = deploy::open_remote_session(*context, *credentials);
                        deploy::RemoteMachine there(*session, nullptr);
                        return http::Response::json(audio_inputs(there, image, command));
                    }
                    deploy::LocalMachine here(context->processes, nullptr);
                    return http::Response::json(audio_inputs(here, image, command));
                }},
               {.description = "Audio capture devices (ALSA and PulseAudio), here or over SSH; a "
                               "probe command (and image) must be one a solution declares.",
                .request = ssh_connection({{"audio_probe_image", schema::text()},
                                           {"audio_probe_command", schema::text()}}),
                .response = schema::object(
                    {{"devices", schema::array(schema::any_object("value, name, channels, rate, "
                                                                  "source, preferred"))}},
                    {"devices"}),
                .errors = {{502, "The probe failed"}}});
    router.add(
        {"POST", "/api/devices/test-connection", "devices",
         "Log in over SSH once: {host, port, username, password}",
         [context](const http::Request& request) {
             // Unlike the other POST routes here, this one always parses the body, and a missing
             // host is 422.
             auto credentials = connection_from(request.json());
             if (!credentials) throw http::HttpError(422, "host is required");
             auto session = deploy::open_remote_session(*context, *credentials);
             // Once the session is open the answer reports success; hostname is null when uname -n
             // exits nonzero.
             auto [status, name] = session->run("uname -n");
             return http::Response::json(
                 {{"success", true},
                  {"message", "Connected to " + credentials->username + "@" + credentials->host},
                  {"hostname", status == 0 ? json(name) : json()}});
         }},
        {.description = "Logs in over SSH once and answers the remote host name; a host key "
                        "seen before must not have changed.",
         .request = ssh_connection({}, {"host"}),
         .response = schema::success(
             {{"message", schema::text()}, {"hostname", schema::nullable(schema::text())}}),
         .errors = {{502, "The login failed"}}});
    router.add({"GET", "/api/devices/scan-mdns", "devices",
                "Browse the local network with multicast DNS (?timeout=3&filter_known=true)",
                [store](const http::Request& request) {
                    // filter_known defaults to true when the query omits it.
                    return http::Response::json(scan_network(
                        *store, scan_seconds(request), request.query_flag("filter_known", true)));
                }},
               {.description = "Hosts announced on the local network by multicast DNS, and those "
                               "that match devices of the solutions.",
                .query = {{"timeout", "Seconds to listen, 1 to 10 (3)", "integer"},
                          {"filter_known", "Only hosts of known kinds (true)", "boolean"}},
                .response = schema::object(
                    {{"devices", schema::array(schema::any_object("ip, hostname, device_type"))},
                     {"suggested_hosts", schema::array(schema::any_object())}},
                    {"devices", "suggested_hosts"})});
}

} // namespace qx::api
