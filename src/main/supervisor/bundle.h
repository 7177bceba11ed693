// Where the packaged backend lives and the per-user copy that is actually started.
#pragma once

#include "app_handle.h"
#include "supervisor/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orvanta {

inline constexpr const char* backend_executable_name = "quorvex";

struct ResourcePaths {
    std::filesystem::path solutions_dir;    // <resources>/_up_/solutions
    std::filesystem::path frontend_dir;     // <resources>/_up_/frontend/dist
    std::filesystem::path packaged_runtime; // <resources>/binaries/_internal
};
ResourcePaths resource_paths(const std::filesystem::path& resource_dir);

struct DataPaths {
    std::filesystem::path solutions_updates_dir; // <app data>/solutions_updates
    std::filesystem::path sidecar_dir;           // <app data>/sidecar
    std::filesystem::path extracted_executable;  // <app data>/sidecar/quorvex
    std::filesystem::path extracted_runtime;     // <app data>/sidecar/_internal
};
DataPaths data_paths(const std::filesystem::path& app_data_dir);

// Existence check where an unreadable path counts as missing.
bool path_exists(const std::filesystem::path& path);

// A path as it appears in messages: double-quoted, with quotes, backslashes and control
// characters escaped.
std::string quoted(const std::filesystem::path& path);

// The extracted executable, or nothing when only the development launch is possible.
// Fails only with "Failed to get resource directory" / "Failed to get app data directory".
Result<std::optional<std::filesystem::path>> extract_backend_bundle(const AppHandle& app);

// Both stop at the first error and return it.
std::error_code copy_dir_recursive(const std::filesystem::path& source,
                                   const std::filesystem::path& destination);
std::error_code make_libraries_executable(const std::filesystem::path& directory);

} // namespace orvanta
