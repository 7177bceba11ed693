// The file commands behind the bridge: saving page data or a backend export through the save
// dialog, and reading a file dropped onto the window. The dialog is a parameter so that the
// rules here run without a display.
#pragma once

#include "shell/command_registry.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvanta {

// save_file_dialog's data limit: 50 MiB decoded, checked before decoding on the text as
// 50 MiB × 4 ÷ 3 + 16 characters.
inline constexpr std::size_t max_saved_bytes = 50u * 1024 * 1024;
inline constexpr std::size_t max_saved_base64_chars = 69'905'082;

struct FileFilter {
    std::string name;    // "Zip archive"
    std::string pattern; // "*.zip"
};

struct SaveDialogRequest {
    std::string suggested_name;
    std::optional<FileFilter> filter;
};

// Blocks until the user has chosen a path (nothing when the dialog was dismissed).
using SaveDialog = std::function<std::optional<std::filesystem::path>(const SaveDialogRequest&)>;

// Resolves with the chosen path; rejects with "cancelled", "file too large: max 50 MB",
// "base64 decode error: {error}" or "write error: {error}".
shell::CommandResult save_file(const std::string& filename, const std::string& base64_data,
                               const SaveDialog& dialog);

// Resolves with the destination, or null when declined; the export is removed either way.
// Rejects with "copy error: {error}" and leaves `src` in place.
shell::CommandResult save_exported_zip(const std::filesystem::path& src,
                                       const std::filesystem::path& exports_root,
                                       const SaveDialog& dialog);

// read_file_as_bytes' limit: the largest file the service accepts as an upload, which is
// where dropped files go.
inline constexpr std::size_t max_read_bytes = 200u * 1024 * 1024;

// A regular file's bytes as a JSON binary value (the bridge hands it to the page as a
// Uint8Array); rejects with "read {path}: {error}", "read {path}: not a regular file" or
// "read {path}: file too large: max 200 MB", without reading devices, pipes or sockets.
shell::CommandResult read_file_bytes(const std::string& path);

} // namespace orvanta
