/*
 * Finds the backend's exports root, and checks or removes a file that the page names as a
 * temporary export. remove_temporary_export does no checks of its own, so check_temporary_export
 * is what confines it.
 */
#include "temporary_exports.h"

#include <glib.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace orvanta {

namespace {

bool has_dot_components(const fs::path& path) {
    for (const auto& part : path) {
        if (part == "." || part == "..") return true;
    }
    return false;
}

bool same_directory(const fs::path& a, const fs::path& b) {
    std::error_code error_a, error_b;
    // canonical resolves symbolic links and fails on a missing path, so a path that does not exist
    // never counts as the same directory.
    const auto canonical_a = fs::canonical(a, error_a);
    const auto canonical_b = fs::canonical(b, error_b);
    return !error_a && !error_b && canonical_a == canonical_b;
}

} // namespace

fs::path backend_exports_root() {
    const char* data_dir = std::getenv("QX_DATA_DIR");
    if (data_dir && *data_dir) return fs::path(data_dir) / "exports";
    return fs::path(g_get_user_data_dir()) / "quorvex" / "exports";
}

Status check_temporary_export(const fs::path& src, const fs::path& exports_root) {
    const Error refused{src.string() + " is not a temporary export"};
    if (!src.is_absolute() || has_dot_components(src) || !src.has_filename()) return refused;
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link in place of the file or its
    // directory is neither a regular file nor a directory, and it is refused.
    const auto file = fs::symlink_status(src, error);
    if (error) return Error{error.message()};
    const auto directory = fs::symlink_status(src.parent_path(), error);
    if (error || !fs::is_regular_file(file) || !fs::is_directory(directory)) return refused;
    // For /r/exports/abc/out.zip, the grandparent /r/exports must resolve to the same directory as
    // the root.
    if (!same_directory(src.parent_path().parent_path(), exports_root)) return refused;
    return success();
}

void remove_temporary_export(const fs::path& src) {
    std::error_code ignored;
    fs::remove(src, ignored);
    fs::remove(src.parent_path(), ignored); // only succeeds when empty
}

} // namespace orvanta
