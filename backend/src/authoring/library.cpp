#include "authoring/library.h"

#include <random>
#include <system_error>

namespace qx::authoring {

namespace fs = std::filesystem;

ScratchDir::~ScratchDir() {
    if (!m_path.empty()) remove_quietly(m_path);
}

std::string random_token(std::size_t bytes) {
    static thread_local std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = device() & 0xffu;
        token += kHex[byte >> 4];
        token += kHex[byte & 0xfu];
    }
    return token;
}

ScratchDir make_scratch_dir(const fs::path& parent, const std::string& prefix) {
    fs::create_directories(parent);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto path = parent / (prefix + random_token(8));
        if (fs::create_directory(path)) return ScratchDir(path);
    }
    throw std::runtime_error("cannot create a temporary directory in " + parent.string());
}

void copy_tree_without_links(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const auto status = entry.symlink_status();
        const auto target = to / entry.path().filename();
        if (fs::is_directory(status))
            copy_tree_without_links(entry.path(), target);
        else if (fs::is_regular_file(status))
            fs::copy_file(entry.path(), target);
    }
}

void remove_quietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

LibraryPaths::LibraryPaths(const fs::path& data_dir)
    : library(data_dir / "solutions"), trash(data_dir / "trash"), exports(data_dir / "exports"),
      imports(data_dir / "solutions" / ".imports") {}

ScratchDir LibraryPaths::staging() const {
    return make_scratch_dir(library, ".staging-");
}

} // namespace qx::authoring
