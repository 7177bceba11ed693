/*
 * Reads one declared device action from a parsed configuration file into a DeviceAction. An absent
 * action fails with 404, and a field of the wrong type or range fails with 422 naming the action.
 * Fields that are left out keep the struct's defaults.
 */
#include "preview/device_action.h"

#include "server/http.h"

namespace qx::preview {
namespace {

constexpr long long kMaxTimeout = 600;

[[noreturn]] void malformed(const std::string& action_id, const std::string& why) {
    throw http::HttpError(422, "Action " + action_id + " of the configuration file " + why);
}

} // namespace

DeviceAction declared_action(const nlohmann::json& config, const std::string& action_id) {
    const nlohmann::json* actions = nullptr;
    // A config that is not an object, or that has no x-actions object, counts as declaring no
    // action.
    if (config.is_object() && config.contains("x-actions")) actions = &config["x-actions"];
    if (!actions || !actions->is_object() || !actions->contains(action_id))
        throw http::HttpError(404, "The configuration file declares no action " + action_id);
    const auto& declared = (*actions)[action_id];
    if (!declared.is_object() || !declared.contains("command") || !declared["command"].is_array() ||
        declared["command"].empty())
        malformed(action_id, "needs a command as a list of arguments");
    DeviceAction action;
    for (const auto& argument : declared["command"]) {
        if (!argument.is_string() && !argument.is_number())
            malformed(action_id, "has an argument that is not text");
        // Numbers are kept as their JSON text, so 554 becomes "554"; booleans, nulls and nested
        // values are refused.
        action.argv.push_back(argument.is_string() ? argument.get<std::string>() : argument.dump());
    }
    if (declared.contains("timeout")) {
        // Only whole numbers from 1 to 600 pass, so 1.5, 0 or "60" are refused rather than
        // converted.
        if (!declared["timeout"].is_number_integer() || declared["timeout"].get<long long>() < 1 ||
            declared["timeout"].get<long long>() > kMaxTimeout)
            malformed(action_id, "has a timeout that is not 1 to 600 seconds");
        action.timeout = std::chrono::seconds(declared["timeout"].get<long long>());
    }
    if (declared.contains("privileged")) {
        if (!declared["privileged"].is_boolean())
            malformed(action_id, "has a non-boolean privileged");
        action.privileged = declared["privileged"].get<bool>();
    }
    // A null working_dir counts as absent and leaves the field empty.
    if (declared.contains("working_dir") && !declared["working_dir"].is_null()) {
        if (!declared["working_dir"].is_string())
            malformed(action_id, "has a non-text working_dir");
        action.working_dir = declared["working_dir"].get<std::string>();
    }
    return action;
}

} // namespace qx::preview
