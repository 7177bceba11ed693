/*
 * Implements the library's disk helpers: a recursive copy that keeps only regular files and
 * directories, and the fixed layout of solutions, trash, exports and pending imports under one
 * data directory, with staging directories made inside the solutions directory.
 */
#include "authoring/library.h"

#include <system_error>

namespace qx::authoring {

namespace fs = std::filesystem;

void copy_tree_without_links(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        // symlink_status does not follow links, so a link to a directory counts as neither a
        // directory nor a regular file here and is skipped.
        const auto status = entry.symlink_status();
        const auto target = to / entry.path().filename();
        if (fs::is_directory(status))
            copy_tree_without_links(entry.path(), target);
        else if (fs::is_regular_file(status))
            fs::copy_file(entry.path(), target);
    }
}

LibraryPaths::LibraryPaths(const fs::path& data_dir)
    : library(data_dir / "solutions"), trash(data_dir / "trash"), exports(data_dir / "exports"),
      imports(data_dir / "solutions" / ".imports") {}

ScratchDir LibraryPaths::staging() const {
    return make_scratch_dir(library, ".staging-");
}

} // namespace qx::authoring
