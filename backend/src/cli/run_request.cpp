/*
 * Turns a command line into the start request the deploy page sends. parse_target reads
 * `--target`; build_run_request finds the solution, picks the preset and steps, accepts only
 * inputs that the chosen steps declare, and builds one connection per step for the target.
 * step_body then gives each step its own copy of that request. Steps of a type the service runs go
 * to `step_ids`, and the preset's other steps go to `manual`. Every step is planned once before
 * returning, so a missing input or an unusable target fails as a UsageError before anything runs.
 */
#include "cli/run_request.h"

#include "cli/json_text.h"

#include <charconv>
#include <iostream>

#include "deploy/step_plan.h"
#include "server/http.h"
#include "solutions/manifest.h"

namespace qx::cli {
namespace {

using nlohmann::json;

// The four step types the service runs itself; a step of any other type is left for the user to do
// by hand.
bool carried_out_by_service(const json& step) {
    const auto type = text_of(step, "type");
    return type == "script" || type == "docker_local" || type == "docker_remote" ||
           type == "docker_deploy";
}

// The steps a preset shows, in order (the deploy page's rule).
std::vector<const json*> preset_steps(const json& steps, const json* preset) {
    // A preset with a non-empty `steps` list decides alone, in its own order; ids that are not
    // strings or match no step are skipped.
    std::vector<const json*> shown;
    if (preset && preset->contains("steps") && (*preset)["steps"].is_array() &&
        !(*preset)["steps"].empty()) {
        for (const auto& id : (*preset)["steps"])
            if (id.is_string())
                if (auto* step = solutions::find_by_id(steps, id.get<std::string>()))
                    shown.push_back(step);
        return shown;
    }
    // Otherwise each step is filtered by `show_when.preset`, in manifest order; with no preset, or
    // a preset without an id, every step shows.
    const auto preset_id = preset ? text_of(*preset, "id") : "";
    for (const auto& step : steps) {
        const auto& when = step.contains("show_when") ? step["show_when"] : json();
        const auto& wanted = when.is_object() && when.contains("preset") ? when["preset"] : json();
        // A step shows when it has no wanted preset, or the wanted value is the id or an array
        // holding it: for preset "full", `["full","lite"]` shows and `"lite"` does not.
        bool shows = preset_id.empty() || wanted.is_null() ||
                     (wanted.is_string() && wanted == preset_id) ||
                     (wanted.is_array() &&
                      std::find(wanted.begin(), wanted.end(), json(preset_id)) != wanted.end());
        if (shows) shown.push_back(&step);
    }
    return shown;
}

// The ids of the step's own inputs merged with those of each of its targets; inputs without an id
// are left out.
std::set<std::string> declared_inputs(const json& step) {
    std::set<std::string> ids;
    auto collect = [&](const json& inputs) {
        if (inputs.is_array())
            for (const auto& input : inputs)
                if (auto id = text_of(input, "id"); !id.empty()) ids.insert(id);
    };
    collect(step.value("user_inputs", json()));
    if (step.contains("targets") && step["targets"].is_object())
        for (const auto& [id, target] : step["targets"].items())
            collect(target.value("user_inputs", json()));
    return ids;
}

// The step's target id for the requested kind of machine ("" when it has no targets).
std::string target_for(const json& step, const std::string& step_id, const DeployTarget& target) {
    const auto where = target.remote ? "another machine" : "this machine";
    const auto& targets = step.contains("targets") ? step["targets"] : json();
    // A step without targets must itself run where the request points: a remote step cannot deploy
    // locally, and a local one cannot deploy over SSH.
    if (!targets.is_object() || targets.empty()) {
        if (deploy::step_runs_remote(step) != target.remote)
            throw UsageError("step '" + step_id + "' cannot deploy to " + where);
        return "";
    }
    // The first matching target wins, in the object's key order.
    for (const auto& [id, declared] : targets.items())
        if (deploy::target_is_remote(id, declared) == target.remote) return id;
    throw UsageError("step '" + step_id + "' has no target on " + std::string(where));
}

} // namespace

DeployTarget parse_target(const std::string& text) {
    // "local" gives the default: not remote, no user or host, port 22.
    if (text == "local") return {};
    constexpr std::string_view scheme = "ssh://";
    const auto bad = [&] {
        return UsageError("malformed target '" + text +
                          "': expected local or ssh://user@host[:port]");
    };
    if (!text.starts_with(scheme)) throw bad();
    auto rest = text.substr(scheme.size());
    auto at = rest.find('@');
    if (at == std::string::npos || at == 0) throw bad();
    // Port 22 unless the address names one.
    DeployTarget target{true, rest.substr(0, at), "", 22};
    auto address = rest.substr(at + 1);
    std::optional<std::string> port_text;
    if (address.starts_with("[")) { // [IPv6 address]:port
        auto close = address.find(']');
        if (close == std::string::npos) throw bad();
        target.host = address.substr(1, close - 1);
        auto after = address.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') throw bad();
            port_text = after.substr(1);
        }
    } else if (auto colon = address.rfind(':'); colon != std::string::npos) {
        target.host = address.substr(0, colon);
        port_text = address.substr(colon + 1);
    } else {
        target.host = address;
    }
    if (port_text) {
        int port = 0;
        auto [end, error] =
            std::from_chars(port_text->data(), port_text->data() + port_text->size(), port);
        // The port must be the whole remaining text and within 1..65535, so "h:" (empty), "h:22x"
        // (trailing text) and "h:0" are all refused.
        if (port_text->empty() || error != std::errc() ||
            end != port_text->data() + port_text->size() || port < 1 || port > 65535)
            throw bad();
        target.port = port;
    }
    if (target.host.empty() || target.host.find_first_of("/@ ") != std::string::npos) throw bad();
    return target;
}

const std::vector<OptionSpec>& run_options() {
    static const std::vector<OptionSpec> options = {
        {"--preset", true, false},          {"--step", true, true},
        {"--target", true, false},          {"--input", true, true},
        {"--password-stdin", false, false}, {"--help", false, false},
    };
    return options;
}

std::string password_from_stdin(const Arguments& arguments) {
    if (!arguments.flag("--password-stdin")) return "";
    std::string password;
    // Only the first line is read; any further lines stay on standard input.
    if (!std::getline(std::cin, password))
        throw UsageError("--password-stdin: no password on standard input");
    // Drops a carriage return left by a line that ended in CRLF.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

RunRequest build_run_request(solutions::SolutionStore& store, const Arguments& arguments,
                             const std::string& password) {
    if (arguments.positional.size() != 1) throw UsageError("give one solution id");
    RunRequest request;
    request.solution = store.find(arguments.positional[0]);
    if (!request.solution)
        throw UsageError("unknown solution '" + arguments.positional[0] +
                         "' (quorvex list shows the solutions)");
    const auto& manifest = request.solution->manifest;
    const auto& steps = solutions::manifest_steps(manifest);
    const auto& presets = solutions::manifest_presets(manifest);

    const json* preset = nullptr;
    // A named preset must exist; with none named, the first preset is used, and a solution with no
    // presets leaves `preset_id` empty.
    if (auto wanted = arguments.value("--preset")) {
        preset = solutions::find_by_id(presets, *wanted);
        if (!preset)
            throw UsageError("unknown preset '" + *wanted + "' of " + request.solution->id);
    } else if (!presets.empty()) {
        preset = &presets[0];
    }
    if (preset) request.preset_id = text_of(*preset, "id");

    const auto named = arguments.all("--step");
    if (named.empty()) {
        // Everything the preset needs done; optional steps (a removal, say) only on request.
        for (const auto* step : preset_steps(steps, preset)) {
            // Steps marked `required: false` are skipped; the others are sorted into
            // run-by-service and by-hand lists.
            if (step->contains("required") && (*step)["required"] == false) continue;
            (carried_out_by_service(*step) ? request.step_ids : request.manual)
                .push_back(text_of(*step, "id"));
        }
    } else {
        // Named steps run in the order given, and a step done by hand is refused instead of being
        // listed as manual.
        for (const auto& id : named) {
            const auto* step = solutions::find_by_id(steps, id);
            if (!step) throw UsageError("unknown step '" + id + "' of " + request.solution->id);
            if (!carried_out_by_service(*step))
                throw UsageError("step '" + id + "' is done by hand (type " +
                                 text_of(*step, "type") + "); nothing to deploy");
            request.step_ids.push_back(id);
        }
    }
    if (request.step_ids.empty())
        throw UsageError(request.solution->id + " has no step to deploy here");

    json user_inputs = json::object();
    std::set<std::string> known;
    // Each id in `step_ids` came from `steps`, so the lookup finds it; only inputs of steps that
    // will run are accepted.
    for (const auto& id : request.step_ids)
        known.merge(declared_inputs(*solutions::find_by_id(steps, id)));
    for (const auto& given : arguments.all("--input")) {
        // Splits at the first '=', so "name=a=b" gives the value "a=b"; an empty value is allowed,
        // and a repeated name keeps its last value.
        auto equals = given.find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError("malformed input '" + given + "': expected NAME=VALUE");
        auto name = given.substr(0, equals);
        if (!known.contains(name))
            throw UsageError("unknown input '" + name + "' (quorvex show " + request.solution->id +
                             " lists the inputs of each step)");
        user_inputs[name] = given.substr(equals + 1);
    }

    json connections = json::object();
    // Without `--target` no step gets a connection. A local target adds only the target id, when
    // the step has targets; a remote one also adds the host, port, user and password to every
    // step.
    if (auto text = arguments.value("--target")) {
        const auto target = parse_target(*text);
        for (const auto& id : request.step_ids) {
            json connection = json::object();
            auto target_id = target_for(*solutions::find_by_id(steps, id), id, target);
            if (!target_id.empty()) connection["target"] = target_id;
            if (target.remote) {
                connection["host"] = target.host;
                connection["port"] = target.port;
                connection["username"] = target.username;
                connection["password"] = password;
            }
            connections[id] = std::move(connection);
        }
    }
    request.body = {{"solution_id", request.solution->id},
                    {"device_connections", std::move(connections)},
                    {"options", {{"user_inputs", std::move(user_inputs)}}}};
    if (!request.preset_id.empty()) request.body["preset_id"] = request.preset_id;

    // Everything a step needs is checked now, before the first one runs.
    for (const auto& id : request.step_ids) {
        try {
            // The message of the planner's HttpError picks the hint: one about SSH points to
            // `--target`, one about a required value points to `--input`.
            deploy::plan_step(step_body(request, id), store);
        } catch (const http::HttpError& error) {
            std::string hint;
            if (std::string(error.what()).find("runs over SSH") != std::string::npos)
                hint = " (give --target ssh://user@host[:port])";
            else if (std::string(error.what()).find("is required") != std::string::npos)
                hint = " (give it with --input NAME=VALUE)";
            throw UsageError("step '" + id + "': " + error.what() + hint);
        }
    }
    return request;
}

json step_body(const RunRequest& request, const std::string& step_id) {
    // A copy, so the shared request keeps no `selected_devices`.
    auto body = request.body;
    body["selected_devices"] = json::array({step_id});
    return body;
}

} // namespace qx::cli
