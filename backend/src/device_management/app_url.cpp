/*
 * Picks the URL a deployment's auto-start opens. When the chosen preset has a completion block,
 * only that block is read; otherwise the post_deployment block is. Any missing or wrongly typed
 * piece along the way gives an empty string, never an error.
 */
#include "device_management/app_url.h"

namespace qx::device_management {
namespace {

using nlohmann::json;

// Reads block.autostart.url; empty when any of the three levels is absent or of the wrong JSON
// type.
std::string autostart_url(const json& block) {
    if (!block.is_object()) return "";
    auto autostart = block.find("autostart");
    if (autostart == block.end() || !autostart->is_object()) return "";
    auto url = autostart->find("url");
    return url != autostart->end() && url->is_string() ? url->get<std::string>() : "";
}

// The returned pointer points into deployment and is valid only while it lives. The first matching
// preset that has a completion key wins; an empty preset_id or no presets array gives null.
const json* preset_completion(const json& deployment, const std::string& preset_id) {
    auto presets = deployment.find("presets");
    if (preset_id.empty() || presets == deployment.end() || !presets->is_array()) return nullptr;
    for (const auto& preset : *presets)
        if (preset.is_object() && preset.value("id", "") == preset_id &&
            preset.contains("completion"))
            return &preset["completion"];
    return nullptr;
}

} // namespace

std::string default_app_url(const json& deployment, const std::string& preset_id) {
    if (!deployment.is_object()) return "";
    // A preset's completion block replaces the solution's, URL included.
    if (const auto* completion = preset_completion(deployment, preset_id))
        return autostart_url(*completion);
    auto block = deployment.find("post_deployment");
    return block == deployment.end() ? "" : autostart_url(*block);
}

} // namespace qx::device_management
