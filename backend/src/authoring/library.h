// The writable solution library on disk: where created, edited and imported solutions
// live, the trash, and the hidden staging directories that make multi-file changes
// appear at once (build aside, then rename into place).
#pragma once

#include <filesystem>
#include <string>

#include "store/scratch_dir.h"

namespace qx::authoring {

// The scratch-directory helpers, as the authoring code names them.
using store::make_scratch_dir;
using store::random_token;
using store::remove_quietly;
using store::ScratchDir;

// Copies regular files and directories of `from` into the new directory `to`. Symbolic
// links and other special files are left out: they could point outside the solution.
void copy_tree_without_links(const std::filesystem::path& from, const std::filesystem::path& to);

struct LibraryPaths {
    std::filesystem::path library; // <data>/solutions: the store's writable layer
    std::filesystem::path trash;   // <data>/trash: deleted solutions, one directory each
    std::filesystem::path exports; // <data>/exports: temporary zip files handed out
    std::filesystem::path imports; // <data>/solutions/.imports: parsed, not yet applied

    explicit LibraryPaths(const std::filesystem::path& data_dir);
    std::filesystem::path solution(const std::string& id) const { return library / id; }
    // A staging directory beside the solutions, on the same file system, so that the
    // finished tree can be renamed into place. Hidden from the store by its leading dot.
    ScratchDir staging() const;
};

} // namespace qx::authoring
