// Reads zip packages (from memory or from a window of an open file) defensively, for everything
// that unpacks outside input (solution imports, content updates): entries with "..", absolute or
// Windows-style names, links and other special files, duplicates, too many entries or entries
// larger than the limits are refused before anything is written, and the bytes read are counted,
// not trusted (checksums are verified).
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_window.h"

namespace qx::archive {

struct ZipLimits {
    std::size_t max_entries = 5000;
    std::uint64_t max_entry_bytes = 200ull << 20; // one file
    std::uint64_t max_total_bytes = 500ull << 20; // the whole package, unpacked
};

// The package is unusable; the message says why in words for the user.
class ZipRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipEntry {
    zip_uint64_t index = 0;
    std::string name;                  // as stored, without a trailing "/"
    std::vector<std::string> segments; // plain path segments, never "." or ".."
    std::uint64_t size = 0;            // declared, checked against the limits
    bool directory = false;
    bool executable = false;
};

class SafeZip {
public:
    // `bytes` must outlive this object.
    explicit SafeZip(std::string_view bytes);
    // Reads the package from the file on demand (never whole).
    explicit SafeZip(const FileWindow& package);

    // Every entry, checked against the rules above.
    std::vector<ZipEntry> entries(const ZipLimits& limits) const;

    // Streams a file entry's content; refuses data that differs from the declared size.
    void read(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const;

    // Writes a file entry below `destination` (which must exist), creating its directories.
    // Never writes through anything already there.
    void extract(const ZipEntry& entry, const std::filesystem::path& destination) const;

private:
    void open(zip_source_t* source, zip_error_t* error);

    struct Closer {
        void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
    };
    std::unique_ptr<zip_t, Closer> m_archive;
};

// Unpacks every entry into `destination`, which must exist and be empty. On ZipRefused it
// may hold part of the package; the caller discards it.
void unzip_safely(std::string_view package, const std::filesystem::path& destination,
                  const ZipLimits& limits = {});

// Creates destination/segments[0]/.../segments[count-1] as real directories.
void make_directories(const std::filesystem::path& destination,
                      const std::vector<std::string>& segments, std::size_t count);

} // namespace qx::archive
