// The writable solution library on disk: where created, edited and imported solutions
// live, the trash, and the hidden staging directories that make multi-file changes
// appear at once (build aside, then rename into place).
#pragma once

#include <filesystem>
#include <string>

namespace qx::authoring {

// A directory removed with its content when the owner goes away, unless released.
class ScratchDir {
public:
    explicit ScratchDir(std::filesystem::path path) : m_path(std::move(path)) {}
    ~ScratchDir();
    ScratchDir(ScratchDir&& other) noexcept : m_path(std::move(other.m_path)) {
        other.m_path.clear();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ScratchDir& operator=(ScratchDir&&) = delete;

    const std::filesystem::path& path() const noexcept { return m_path; }
    void release() noexcept { m_path.clear(); }

private:
    std::filesystem::path m_path;
};

// Creates a new, empty, uniquely named directory `parent/{prefix}{random}`.
ScratchDir make_scratch_dir(const std::filesystem::path& parent, const std::string& prefix);

// A random lower-case hex token of `bytes` random bytes.
std::string random_token(std::size_t bytes = 12);

// Copies regular files and directories of `from` into the new directory `to`. Symbolic
// links and other special files are left out: they could point outside the solution.
void copy_tree_without_links(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` and everything below it, ignoring errors (clean-up paths).
void remove_quietly(const std::filesystem::path& path) noexcept;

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
