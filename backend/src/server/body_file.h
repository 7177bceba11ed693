// An upload spooled to an anonymous file in the data directory while it arrives, so a large
// body never sits in memory; handlers read the parts they need from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "server/http.h"
#include "store/file_descriptor.h"

namespace qx::server {

class SpooledBody : public http::BodyFile {
public:
    // Throws std::system_error when no file can be made in `directory`.
    explicit SpooledBody(const std::filesystem::path& directory);
    // A file in memory, for small bodies read through the same code as spooled ones.
    SpooledBody();
    SpooledBody(const SpooledBody&) = delete;
    SpooledBody& operator=(const SpooledBody&) = delete;

    // False when the disk refused the bytes.
    bool append(std::string_view bytes);

    int fd() const override { return m_file.get(); }
    std::uint64_t size() const override { return m_size; }

private:
    store::FileDescriptor m_file;
    std::uint64_t m_size = 0;
};

} // namespace qx::server
