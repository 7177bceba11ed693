// Temporary directories on disk that clean up after themselves: staging areas that are
// built aside and then renamed into place, or work areas removed when done.
#pragma once

#include <filesystem>
#include <string>

namespace qx::store {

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

// Creates a new, empty, uniquely named directory `parent/{prefix}{random}` (and `parent`
// when missing). Throws std::runtime_error when it cannot.
ScratchDir make_scratch_dir(const std::filesystem::path& parent, const std::string& prefix);

// A random lower-case hex token of `bytes` random bytes.
std::string random_token(std::size_t bytes = 12);

// Removes `path` and everything below it, ignoring errors (clean-up paths).
void remove_quietly(const std::filesystem::path& path) noexcept;

} // namespace qx::store
