// Downloads started by the page: where they are saved and under which name, and the
// "download-complete" event once they are done. Every download is allowed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The name a download's URL suggests: for a blob URL the fragment the page appended (with
// %20, %28 and %29 decoded), else the last path segment without its query.
std::string download_candidate_name(std::string_view url);

// A file name safe to create in the download directory: no directories, only letters, digits,
// space and "%()-._", no leading or trailing dots, at most 120 bytes, never empty.
std::string sanitize_download_name(std::string_view candidate);

// The XDG user directory "DOWNLOAD"; nothing when the user has none configured.
std::optional<std::filesystem::path> user_download_dir();

// Download requested: the new destination inside the download directory, or nothing to keep
// the web view's default (no download directory).
std::optional<std::filesystem::path> download_destination(const std::string& url);

// Download finished: `emit_complete` receives the saved path when it succeeded.
void download_finished(const std::string& url, const std::optional<std::filesystem::path>& path,
                       bool success, const std::function<void(const std::string&)>& emit_complete);

} // namespace orvanta
