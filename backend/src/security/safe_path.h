// Turns a path taken from a request into a file path that cannot leave its root directory:
// no "..", no absolute paths, no symbolic link that points outside.
#pragma once

#include <filesystem>
#include <string_view>

namespace qx::security {

enum class PathCheck {
    inside,  // `path` is inside the root (it may or may not exist)
    invalid, // "..", ".", NUL, absolute path or empty: a bad request
    outside, // resolves (through symbolic links) outside the root
};

struct ResolvedPath {
    PathCheck check = PathCheck::invalid;
    std::filesystem::path path; // set when `inside`: the path with symbolic links resolved
};

// `relative` is a decoded path with "/" separators ("gallery/a.png"); empty segments
// ("a//b") are skipped.
ResolvedPath resolve_inside(const std::filesystem::path& root, std::string_view relative);

} // namespace qx::security
