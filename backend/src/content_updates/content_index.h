// The content index: a JSON document listing the solutions that can be downloaded, each
// with its version, package size, package address and the package's SHA-256 digest.
// See docs/api.md ("Content updates") for the format.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::content_updates {

inline constexpr std::size_t kMaxIndexBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 200ull * 1024 * 1024;

class IndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct IndexEntry {
    std::string id;
    nlohmann::json names; // the entry's `name`, `name_zh`, `name_i18n` fields, as given
    std::string version;
    std::uint64_t size = 0; // bytes of the package
    std::string url;        // absolute and allowed by the source rules
    std::string sha256;     // 64 lower-case hex digits
};

// Parses and checks the index fetched from `index_url` (relative package addresses are
// resolved against it). Throws IndexError naming the entry and the fault.
std::vector<IndexEntry> parse_content_index(const std::string& text, const std::string& index_url);

} // namespace qx::content_updates
