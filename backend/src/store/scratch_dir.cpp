/*
 * Creates uniquely named directories from random hex tokens; a ScratchDir removes its directory
 * and content when destroyed, unless moved from or released.
 */
#include "store/scratch_dir.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace qx::store {

namespace fs = std::filesystem;

ScratchDir::~ScratchDir() {
    // A moved-from or released ScratchDir has an empty path and leaves the directory in place.
    if (!m_path.empty()) remove_quietly(m_path);
}

std::string random_token(std::size_t bytes) {
    static thread_local std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Each random_device draw supplies one byte, written as two hex digits, so 0xa7 becomes
        // "a7".
        const auto byte = device() & 0xffu;
        token += kHex[byte >> 4];
        token += kHex[byte & 0xfu];
    }
    return token;
}

ScratchDir make_scratch_dir(const fs::path& parent, const std::string& prefix) {
    std::error_code error;
    fs::create_directories(parent, error);
    // create_directory returns false without an error when the name is taken, so a collision tries
    // a new token, up to eight times; any error ends the loop and goes into the exception.
    for (int attempt = 0; !error && attempt < 8; ++attempt) {
        const auto path = parent / (prefix + random_token(8));
        if (fs::create_directory(path, error)) return ScratchDir(path);
    }
    throw std::runtime_error("cannot create a temporary directory in " + parent.string() +
                             (error ? ": " + error.message() : std::string()));
}

void remove_quietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

} // namespace qx::store
