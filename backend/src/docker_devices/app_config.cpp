/*
 * Links a deployed app back to the Docker step of its solution manifest and turns that step's
 * declared user inputs into configure-dialog fields and compose environments. app_definition picks
 * the step; config_fields and configured_environment both filter it through usable_inputs and
 * resolve each value with current_value, which reads recorded input labels first, then the
 * containers' environment, then the default. configured_environment checks every caller id before
 * building anything, so a bad id fails the whole call.
 */
#include "docker_devices/app_config.h"

#include "deploy/docker_checks.h"
#include "deploy/step_plan.h"

#include <algorithm>
#include <re2/re2.h>
#include <set>

#include "common/ascii.h"
#include "server/http.h"

namespace qx::docker_devices {
namespace {

using nlohmann::json;

// Missing members, null and non-objects give ""; non-string values come back as their JSON text,
// so 8080 becomes "8080" and true becomes "true".
std::string text_member(const json& object, const char* name) {
    if (!object.is_object()) return "";
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool is_docker_step(const json& step) {
    auto type = text_member(step, "type");
    return type == "docker_local" || type == "docker_remote" || type == "docker_deploy";
}

// The step's own nonempty user_inputs win; otherwise the first target with a nonempty array
// supplies them, and a step with neither yields an empty array.
json declared_inputs(const json& step) {
    if (step.contains("user_inputs") && step["user_inputs"].is_array() &&
        !step["user_inputs"].empty())
        return step["user_inputs"];
    if (step.contains("targets") && step["targets"].is_object())
        for (const auto& [id, target] : step["targets"].items())
            if (target.contains("user_inputs") && target["user_inputs"].is_array() &&
                !target["user_inputs"].empty())
                return target["user_inputs"];
    return json::array();
}

bool is_variable_name(const std::string& name) {
    static const RE2 pattern("[A-Za-z_][A-Za-z0-9_]*");
    return RE2::FullMatch(name, pattern);
}

bool flag(const json& object, const char* name) {
    auto it = object.find(name);
    // Accepts JSON true and the string "true"; anything else, including an absent member, is
    // false.
    return it != object.end() && (*it == true || *it == "true");
}

bool is_secret(const json& input) {
    return text_member(input, "type") == "password";
}

// Usable inputs: an object with a valid variable-name id.
std::vector<json> usable_inputs(const AppDefinition& app) {
    std::vector<json> inputs;
    for (const auto& input : app.inputs)
        if (input.is_object() && is_variable_name(text_member(input, "id")))
            inputs.push_back(input);
    return inputs;
}

// The value the app runs with: as its deployment recorded it, else from the environment
// of the first container carrying it, else the default.
std::string current_value(const json& input, const std::vector<ManagedContainer>& containers) {
    // A recorded label on any container wins over every environment entry; among containers, the
    // first in list order that has the value decides.
    const auto id = text_member(input, "id");
    for (const auto& container : containers)
        if (auto it = container.recorded_inputs.find(id); it != container.recorded_inputs.end())
            return it->second;
    auto variable = deploy::input_variable(id);
    for (const auto& container : containers) {
        auto it = container.environment.find(variable);
        if (it != container.environment.end()) return it->second;
    }
    return text_member(input, "default");
}

std::string html_input_type(const json& input) {
    static const std::set<std::string> kept = {"text", "password", "number", "email", "url"};
    auto type = text_member(input, "type");
    // Unknown types such as "select" fall back to "text".
    return kept.contains(type) ? type : "text";
}

std::string value_text(const json& value, const std::string& id) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return value.dump();
    if (value.is_null()) return "";
    // Arrays and objects are refused; numbers and booleans become their JSON text and null becomes
    // empty.
    throw http::HttpError(422, "The value of \"" + id + "\" must be text");
}

} // namespace

AppDefinition app_definition(const solutions::Solution& solution, bool local_target,
                             const std::string& compose_project) {
    const json none = json::array();
    const auto& steps = solution.manifest.contains("deployment")
                            ? solution.manifest["deployment"].value("steps", none)
                            : none;
    const json* chosen = nullptr;
    // Among Docker steps whose compose project matches, the first is taken and then replaced by
    // any later one running on the target's kind of machine; with a remote then a local step both
    // in project p and a local target, the local step is chosen.
    for (const auto& step : steps)
        if (is_docker_step(step) &&
            deploy::compose_project_name(step.value("docker", json::object()), solution.id) ==
                compose_project) {
            bool local_step = text_member(step, "type") == "docker_local";
            if (!chosen || local_step == local_target) chosen = &step;
        }
    // When no project matched, the first Docker step of the target's kind is taken, whatever its
    // project.
    if (!chosen)
        for (const auto& step : steps)
            if (is_docker_step(step) &&
                (text_member(step, "type") == "docker_local") == local_target) {
                chosen = &step;
                break;
            }
    // No fitting step gives an empty step_id and no inputs, so config_fields returns an empty
    // list.
    if (!chosen) return {};
    return {text_member(*chosen, "id"), declared_inputs(*chosen)};
}

json config_fields(const AppDefinition& app, const std::vector<ManagedContainer>& containers,
                   solutions::Lang lang) {
    json fields = json::array();
    for (const auto& input : usable_inputs(app)) {
        const auto localized = solutions::localize(input, lang);
        // Password inputs always send an empty current_value, so a stored secret is not returned
        // to the page.
        json field = {{"id", text_member(input, "id")},
                      {"name", text_member(localized, "name")},
                      {"required", flag(input, "required")},
                      {"type", html_input_type(input)},
                      {"current_value", is_secret(input) ? "" : current_value(input, containers)},
                      {"placeholder", text_member(localized, "placeholder")}};
        // An input without a localized name is shown by its id.
        if (field["name"] == "") field["name"] = field["id"];
        for (const char* key : {"name_i18n", "description", "description_i18n"})
            if (localized.contains(key)) field[key] = localized[key];
        fields.push_back(field);
    }
    return fields;
}

std::map<std::string, std::string>
current_environment(const AppDefinition& app, const std::string& solution_id,
                    const std::vector<ManagedContainer>& containers) {
    // Passes an empty object, so every input keeps its current value, yet a required input that is
    // currently blank still throws 422.
    return configured_environment(app, solution_id, containers, json::object());
}

std::map<std::string, std::string>
configured_environment(const AppDefinition& app, const std::string& solution_id,
                       const std::vector<ManagedContainer>& containers, const json& values) {
    if (!values.is_object()) throw http::HttpError(422, "values must be an object");
    auto inputs = usable_inputs(app);
    // Every given id is checked before any value is resolved, so one unknown id rejects the whole
    // request.
    for (const auto& [id, value] : values.items()) {
        bool known = std::any_of(inputs.begin(), inputs.end(),
                                 [&](const json& input) { return text_member(input, "id") == id; });
        if (!known) throw http::HttpError(422, "\"" + id + "\" is not a configurable field");
    }
    std::map<std::string, std::string> environment;
    for (const auto& input : inputs) {
        const auto id = text_member(input, "id");
        auto value = current_value(input, containers);
        if (values.contains(id)) {
            auto given = value_text(values[id], id);
            // An empty password keeps the current value; an empty value for any other type clears
            // it.
            if (!(is_secret(input) && given.empty())) value = given;
        }
        // Whitespace-only text counts as blank for the required check.
        bool blank = value.find_first_not_of(" \t\r\n") == std::string::npos;
        if (blank && flag(input, "required"))
            throw http::HttpError(
                422, "\"" + solutions::localized_text(input, "name", solutions::Lang::en) +
                         "\" is required");
        environment[deploy::input_variable(id)] = value;
    }
    // These keys are written after the inputs, so they override an input whose variable name
    // collides with them.
    environment["QX_SOLUTION_ID"] = solution_id;
    environment["QX_STEP_ID"] = app.step_id;
    // When several containers carry QX_DEPLOY_TARGET the last in list order wins; when none does,
    // the key is absent.
    for (const auto& container : containers)
        if (auto it = container.environment.find("QX_DEPLOY_TARGET");
            it != container.environment.end())
            environment["QX_DEPLOY_TARGET"] = it->second;
    return environment;
}

} // namespace qx::docker_devices
