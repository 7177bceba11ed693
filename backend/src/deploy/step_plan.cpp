/*
 * Turns a deployment start request into a StepPlan. plan_step finds the solution and the one
 * selected step, classifies it as script or docker, picks a target, and decides between local and
 * SSH. It then checks the configuration file and resolves the declared inputs from connection
 * fields and options. Every rejection is an HttpError 404 or 422 raised before the plan is
 * returned. The other public functions serve the run itself: step_environment turns inputs into
 * variables, fill_inputs substitutes placeholders, and solution_path confines named files to the
 * solution directory.
 */
#include "deploy/step_plan.h"

#include <algorithm>
#include <cctype>
#include <re2/re2.h>
#include <unistd.h>

#include "common/pattern_replace.h"
#include "security/safe_path.h"
#include "server/http.h"
#include "solutions/localize.h"
#include "ssh/connection_fields.h"

namespace qx::deploy {
namespace {

using http::HttpError;
using nlohmann::json;

// Fields of a connection entry that are not user inputs.
const std::vector<std::string> kConnectionFields = {"host",
                                                    "port",
                                                    "username",
                                                    "password",
                                                    "target",
                                                    "target_type",
                                                    "auto_install_docker",
                                                    "auto_replace_containers",
                                                    "selected_models"};

bool is_variable_name(const std::string& name) {
    // FullMatch needs the whole id to match, so "db-host" and "1x" fail; plan_step skips such
    // inputs.
    static const RE2 pattern("[A-Za-z_][A-Za-z0-9_]*");
    return RE2::FullMatch(name, pattern);
}

// Numbers, arrays and objects become their JSON text, e.g. 8080 gives "8080" and [1,2] gives
// "[1,2]".
std::string text_value(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_null()) return "";
    return value.dump();
}

const json& member(const json& object, const char* name) {
    // A shared null is returned for anything missing or any non-object, so lookups can be chained
    // without checks.
    static const json none;
    if (!object.is_object()) return none;
    auto it = object.find(name);
    return it == object.end() ? none : *it;
}

std::string text_member(const json& object, const char* name) {
    const auto& value = member(object, name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The preset a start names: absent, null or a short text (it is stored with the record).
std::string preset_member(const json& body) {
    constexpr std::size_t kMaxPresetId = 128;
    const auto& value = member(body, "preset_id");
    // An absent or null preset both give an empty id.
    if (value.is_null()) return {};
    if (!value.is_string()) throw HttpError(422, "preset_id must be text");
    if (value.get_ref<const std::string&>().size() > kMaxPresetId)
        throw HttpError(422,
                        "preset_id is longer than " + std::to_string(kMaxPresetId) + " characters");
    return value.get<std::string>();
}

bool flag_member(const json& object, const char* name) {
    const auto& value = member(object, name);
    // Only true or the exact text "true" count; "True", "yes" or 1 are false.
    return (value.is_boolean() && value.get<bool>()) || (value.is_string() && value == "true");
}

const json& find_step(const solutions::Solution& solution, const std::string& step_id) {
    const auto& steps = member(member(solution.manifest, "deployment"), "steps");
    if (steps.is_array())
        for (const auto& step : steps)
            if (text_member(step, "id") == step_id) return step;
    // Also reached when the manifest has no steps array at all.
    throw HttpError(404, "Step \"" + step_id + "\" not found in solution \"" + solution.id + "\"");
}

// The chosen target: the requested one, else the default, else `local`, else the first.
std::string choose_target(const json& targets, const std::string& requested,
                          const std::string& step_id) {
    // An empty id means the step has no targets; plan_step then decides remote from the step
    // itself.
    if (!targets.is_object() || targets.empty()) return "";
    if (!requested.empty()) {
        if (!targets.contains(requested))
            throw HttpError(422, "Step \"" + step_id + "\" has no target \"" + requested + "\"");
        return requested;
    }
    // nlohmann::json keeps object keys sorted, so the alphabetically first target flagged default
    // wins.
    for (const auto& [id, target] : targets.items())
        if (flag_member(target, "default")) return id;
    if (targets.contains("local")) return "local";
    // For the same reason, this is the alphabetically first target id.
    return targets.begin().key();
}

ssh::Credentials ssh_credentials(const json& connection, const std::string& step_name) {
    // A missing or non-object connection is read as empty, which ends in the missing-host error.
    auto credentials = ssh::credentials_from(connection.is_object() ? connection : json::object());
    if (credentials.host.empty())
        throw HttpError(422, "\"" + step_name + "\" runs over SSH: a host is required");
    return credentials;
}

// The inputs that apply: the chosen target's when it declares some, else the step's.
const json& declared_inputs(const json& step, const json& target) {
    // An empty user_inputs list on the target falls back to the step's, the same as an absent one.
    const auto& own = member(target, "user_inputs");
    if (own.is_array() && !own.empty()) return own;
    return member(step, "user_inputs");
}

} // namespace

bool target_is_remote(const std::string& id, const json& target) {
    std::string kind = text_member(target, "method");
    if (kind.empty()) kind = text_member(target, "target_type");
    // An explicit kind decides even against the id: method "local" on a target named "remote_a" is
    // local.
    if (!kind.empty()) return kind == "remote" || kind == "docker_remote";
    // Only without a kind does the id decide, e.g. "my_remote" counts as remote.
    return id.find("remote") != std::string::npos;
}

bool step_runs_remote(const json& step) {
    const auto type = text_member(step, "type");
    // Remote docker step types, or a step whose UI asks for an SSH connection.
    return type == "docker_remote" || type == "docker_deploy" ||
           text_member(member(step, "ui_traits"), "connection") == "ssh";
}

std::filesystem::path solution_path(const solutions::Solution& solution,
                                    const std::string& relative, const std::string& what) {
    // Anything that does not resolve inside the solution directory, such as "../x", is rejected
    // before the existence check.
    auto resolved = security::resolve_inside(solution.dir, relative);
    if (resolved.check != security::PathCheck::inside)
        throw HttpError(422, what + " \"" + relative + "\" is not a path inside the solution");
    std::error_code error;
    if (!std::filesystem::exists(resolved.path, error))
        throw HttpError(422, what + " \"" + relative + "\" does not exist in the solution");
    return resolved.path;
}

StepPlan plan_step(const json& body, solutions::SolutionStore& store) {
    if (!body.is_object()) throw HttpError(422, "The request body must be a JSON object");
    const auto solution_id = text_member(body, "solution_id");
    if (solution_id.empty()) throw HttpError(422, "solution_id is required");
    StepPlan plan;
    plan.solution = store.find(solution_id);
    if (!plan.solution) throw HttpError(404, "Solution \"" + solution_id + "\" not found");
    plan.preset_id = preset_member(body);

    const auto& selected = member(body, "selected_devices");
    // Exactly one string is required: [] and ["a","b"] both give 422.
    if (!selected.is_array() || selected.size() != 1 || !selected[0].is_string())
        throw HttpError(422, "selected_devices must name exactly one step");
    plan.step_id = selected[0].get<std::string>();
    plan.step = find_step(*plan.solution, plan.step_id);
    plan.step_type = text_member(plan.step, "type");
    plan.step_name = solutions::localized_text(plan.step, "name", solutions::Lang::en);
    // Falls back to the step id when the manifest gives no English name.
    if (plan.step_name.empty()) plan.step_name = plan.step_id;

    if (plan.step_type == "script") {
        if (text_member(member(plan.step, "script"), "run").empty())
            throw HttpError(422, "Step \"" + plan.step_id + "\" has no script to run");
        plan.kind = StepKind::script;
    } else if (plan.step_type == "docker_local" || plan.step_type == "docker_remote" ||
               plan.step_type == "docker_deploy") {
        if (text_member(member(plan.step, "docker"), "compose_file").empty())
            throw HttpError(422, "Step \"" + plan.step_id + "\" has no compose file");
        plan.kind = StepKind::docker;
    } else {
        throw HttpError(422, "Step \"" + plan.step_id + "\" (type \"" + plan.step_type +
                                 "\") is not carried out by the service");
    }

    const auto& connections = member(body, "device_connections");
    // Connections are keyed by step id; a missing entry is null and allowed.
    const json& connection = member(connections, plan.step_id.c_str());
    if (!connection.is_null() && !connection.is_object())
        throw HttpError(422, "device_connections." + plan.step_id + " must be an object");
    const auto& options = member(body, "options");
    if (!options.is_null() && !options.is_object())
        throw HttpError(422, "options must be an object");

    const auto& targets = member(plan.step, "targets");
    // options.deploy_target takes precedence over the target named in the connection.
    std::string requested = text_member(options, "deploy_target");
    if (requested.empty()) requested = text_member(connection, "target");
    plan.target_id = choose_target(targets, requested, plan.step_id);
    // Without a target, member on a null json yields the shared null, so every target lookup below
    // finds nothing.
    const json& target = plan.target_id.empty() ? member(json(), "") : targets[plan.target_id];

    bool remote = plan.target_id.empty() ? step_runs_remote(plan.step)
                                         : target_is_remote(plan.target_id, target);
    if (remote) {
        plan.ssh = ssh_credentials(connection, plan.step_name);
        // The password is masked in all logs; an empty one is dropped by StepReporter.
        plan.secrets.push_back(plan.ssh->password);
    }

    std::string config = text_member(options, "config_file");
    // options.config_file overrides the target's own.
    if (config.empty()) config = text_member(target, "config_file");
    if (!config.empty()) {
        auto path = solution_path(*plan.solution, config, "Configuration file");
        // access tests that the service itself can read the file, not only that it exists.
        if (!std::filesystem::is_regular_file(path) || ::access(path.c_str(), R_OK) != 0)
            throw HttpError(422, "Configuration file \"" + config + "\" cannot be read");
        plan.config_file = path;
    }

    // Inputs: connection fields for device steps, `options.user_inputs` for scripts.
    json given = json::object();
    // Connection keys that are not connection fields count as inputs. options.user_inputs is
    // merged afterwards, so it wins on a clash.
    if (connection.is_object())
        for (const auto& [key, value] : connection.items())
            if (std::find(kConnectionFields.begin(), kConnectionFields.end(), key) ==
                kConnectionFields.end())
                given[key] = value;
    const auto& user_inputs = member(options, "user_inputs");
    if (!user_inputs.is_null() && !user_inputs.is_object())
        throw HttpError(422, "options.user_inputs must be an object");
    if (user_inputs.is_object())
        for (const auto& [key, value] : user_inputs.items())
            given[key] = value;
    const auto& declared = declared_inputs(plan.step, target);
    if (declared.is_array())
        for (const auto& input : declared) {
            const auto id = text_member(input, "id");
            // Ids that cannot be variable names are ignored entirely, even when marked required.
            if (!is_variable_name(id)) continue;
            // A given value wins even when empty. A given 0 yields "0", while a given null yields
            // "" and can trip the required check.
            std::string value =
                given.contains(id) ? text_value(given[id]) : text_value(member(input, "default"));
            if (value.empty() && flag_member(input, "required"))
                throw HttpError(
                    422, "\"" + solutions::localized_text(input, "name", solutions::Lang::en) +
                             "\" is required");
            // Password values join the secrets masked in logs, and their ids are remembered as
            // secret inputs.
            if (text_member(input, "type") == "password") {
                plan.secrets.push_back(value);
                plan.secret_inputs.insert(id);
            }
            plan.inputs[id] = value;
        }

    // Either the step's connection or the top of the body can switch each flag on; neither can
    // switch it off.
    plan.auto_install_docker =
        flag_member(connection, "auto_install_docker") || flag_member(body, "auto_install_docker");
    plan.auto_replace_containers = flag_member(connection, "auto_replace_containers") ||
                                   flag_member(body, "auto_replace_containers");
    return plan;
}

std::string input_variable(const std::string& id) {
    std::string name = id;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::map<std::string, std::string> step_environment(const StepPlan& plan) {
    std::map<std::string, std::string> environment;
    for (const auto& [id, value] : plan.inputs)
        environment[input_variable(id)] = value;
    // These are set after the inputs, so they replace an input whose id upper-cases to the same
    // name, e.g. qx_step_id.
    environment["QX_SOLUTION_ID"] = plan.solution->id;
    environment["QX_STEP_ID"] = plan.step_id;
    environment["QX_DEPLOY_TARGET"] = plan.target_id;
    return environment;
}

std::string fill_inputs(const std::string& text, const std::map<std::string, std::string>& inputs) {
    // Spaces inside the braces are allowed and dots are part of the name: "{{ db.host }}" looks up
    // "db.host". Plan input ids never hold dots, so with plan.inputs such a placeholder stays.
    static const RE2 placeholder(R"(\{\{\s*([A-Za-z0-9_.]+)\s*\}\})");
    return replace_matches(text, placeholder, [&](const std::vector<std::string_view>& groups) {
        auto found = inputs.find(std::string(groups[1]));
        // groups[0] is the whole match, so an unknown placeholder is kept exactly as written.
        return found == inputs.end() ? std::string(groups[0]) : found->second;
    });
}

} // namespace qx::deploy
