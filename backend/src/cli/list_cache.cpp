/*
 * Decides whether the stored list can be reused by hashing what the catalogue's files look like
 * now. catalogue_fingerprint walks every layer's entries in sorted order and feeds each entry's
 * name into a running hash. For each file the loader reads, it also adds the size, modification
 * time and inode. cached_list compares that hex string with the stored file's first line.
 * keep_list writes the fingerprint line and the list in one atomic replacement.
 */
#include "cli/list_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "store/atomic_file.h"

namespace qx::cli {
namespace {

// The files the catalogue's loader reads in each solution directory.
constexpr const char* kSolutionFiles[] = {"solution.yaml", "intro/description.md",
                                          "intro/description_zh.md", "deploy/guide.md",
                                          "deploy/guide_zh.md"};

class Fnv1a {
public:
    void add(std::string_view bytes) {
        for (unsigned char byte : bytes) {
            m_hash ^= byte;
            m_hash *= 1099511628211ull;
        }
        // Mixing in a fixed byte after each piece keeps different splits apart: "ab" then "c"
        // hashes differently from "a" then "bc".
        m_hash ^= 0xff; // separates the pieces
        m_hash *= 1099511628211ull;
    }
    void add(std::int64_t value) {
        add(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(m_hash));
        return text;
    }

private:
    std::uint64_t m_hash = 14695981039346656037ull;
};

} // namespace

std::string catalogue_fingerprint(const std::vector<solutions::Layer>& layers) {
    Fnv1a hash;
    for (const auto& layer : layers) {
        hash.add(layer.name);
        hash.add(layer.root.string());
        std::error_code error;
        std::vector<std::filesystem::path> dirs;
        // With the error_code overload, a missing or unreadable layer root yields no entries
        // instead of throwing, so only the layer's name and root are hashed.
        for (const auto& entry : std::filesystem::directory_iterator(layer.root, error))
            dirs.push_back(entry.path());
        // Sorted because directory_iterator's order is unspecified, and the fingerprint must not
        // change while the files stay the same.
        std::sort(dirs.begin(), dirs.end());
        for (const auto& dir : dirs) {
            hash.add(dir.filename().string());
            for (const char* name : kSolutionFiles) {
                struct stat info {};
                if (::stat((dir / name).c_str(), &info) != 0) {
                    // A missing file still adds a marker, so creating or removing one changes the
                    // fingerprint.
                    hash.add(std::int64_t{-1});
                    continue;
                }
                hash.add(static_cast<std::int64_t>(info.st_size));
                hash.add(static_cast<std::int64_t>(info.st_mtim.tv_sec));
                hash.add(static_cast<std::int64_t>(info.st_mtim.tv_nsec));
                hash.add(static_cast<std::int64_t>(info.st_ino));
            }
        }
    }
    return hash.hex();
}

std::optional<std::string> cached_list(const std::filesystem::path& file,
                                       const std::string& fingerprint) {
    std::ifstream stream(file, std::ios::binary);
    std::string first;
    if (!stream || !std::getline(stream, first) || first != fingerprint) return std::nullopt;
    std::string list{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    // A matching fingerprint with nothing after it counts as no cache.
    if (list.empty()) return std::nullopt;
    return list;
}

void keep_list(const std::filesystem::path& file, const std::string& fingerprint,
               const std::string& list) {
    try {
        store::write_file_atomic(file, fingerprint + "\n" + list);
    } catch (const std::exception&) {
        // A read-only data directory only means the next list parses the files again.
    }
}

} // namespace qx::cli
