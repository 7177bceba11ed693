// The manifest of a plugin package ("plugin.json" at the package's root): who the plugin is
// and which of its files the web UI loads. Checked before anything is installed.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::plugins {

inline constexpr std::string_view kManifestFile = "plugin.json";
inline constexpr std::string_view kDefaultEntry = "frontend/index.js";

// The manifest is unusable; the message says why in words for the user.
class ManifestRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// [a-z0-9_-]{1,64}: the id names a directory and appears in URLs.
bool is_valid_plugin_id(std::string_view id);

// Parses and checks `text`; `has_file` says whether a relative path names a file of the
// package. Answers the manifest with `frontend.entry` filled in. Throws ManifestRefused.
nlohmann::json parse_manifest(std::string_view text,
                              const std::function<bool(const std::string&)>& has_file);

// The keys of the manifest's settings fields of type "password".
std::vector<std::string> password_keys(const nlohmann::json& manifest);

} // namespace qx::plugins
