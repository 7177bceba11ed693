// The URL a deployment's auto-start opens when the request names none: the `url` of the
// auto-start settings in the completion block of the deployment's preset, else in the
// solution's post-deployment block.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qx::device_management {

// `deployment` is the solution's deployment document; empty when it names no URL.
std::string default_app_url(const nlohmann::json& deployment, const std::string& preset_id);

} // namespace qx::device_management
