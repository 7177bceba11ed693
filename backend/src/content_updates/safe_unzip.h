// Unpacks a zip package from memory into an empty directory, refusing anything that could
// write outside it or exhaust the disk: entries with "..", absolute or Windows-style
// names, symbolic links and other special files, too many entries, entries larger than
// the limits, and damaged data (checksums are verified).
//
// The solution import unpacks packages under the same rules; the two should share one
// helper once both exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace qx::content_updates {

struct UnzipLimits {
    std::size_t max_entries = 5000;
    std::uint64_t max_entry_bytes = 200ull * 1024 * 1024;
    std::uint64_t max_total_bytes = 500ull * 1024 * 1024;
};

// The package is unusable; nothing outside `destination` was touched.
class UnzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `destination` must exist and be empty. On UnzipError it may hold part of the package;
// the caller discards it.
void unzip_safely(std::string_view package, const std::filesystem::path& destination,
                  const UnzipLimits& limits = {});

} // namespace qx::content_updates
