/*
 * Finds the running executable through /proc/self/exe, derives the resource directory from its
 * location, and builds the per-user data directory under the XDG data home.
 */
#include "shell/paths.h"

#include <glib.h>

namespace orvanta::shell {

std::optional<std::filesystem::path> own_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // Any failure to read the link gives nullopt rather than an empty path.
    if (error) return std::nullopt;
    return path;
}

std::filesystem::path resource_dir_for(const std::filesystem::path& executable,
                                       const std::string& package_name) {
    const auto exe_dir = executable.parent_path();
    auto installed = exe_dir.parent_path() / "lib" / package_name;
    std::error_code error;
    // An error from is_directory counts as not installed: /usr/bin/app with /usr/lib/pkg present
    // gives /usr/lib/pkg, otherwise /usr/bin.
    if (std::filesystem::is_directory(installed, error)) return installed.lexically_normal();
    return exe_dir;
}

std::optional<std::filesystem::path> user_data_dir_for(const std::string& identifier) {
    const char* data_home = g_get_user_data_dir();
    if (!data_home || !*data_home) return std::nullopt;
    return std::filesystem::path(data_home) / identifier;
}

} // namespace orvanta::shell
