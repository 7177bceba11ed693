// Where the application finds its own files and keeps per-user data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::shell {

std::optional<std::filesystem::path> own_executable_path();

// <exe dir>/../lib/<package> in an installed tree, else the executable's own directory (a
// build tree, which the build lays out the same way).
std::filesystem::path resource_dir_for(const std::filesystem::path& executable,
                                       const std::string& package_name);

// <XDG data home>/<identifier>
std::optional<std::filesystem::path> user_data_dir_for(const std::string& identifier);

} // namespace orvanta::shell
