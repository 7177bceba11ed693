// An upload spooled to an anonymous file in the data directory while it arrives, so a large
// body never sits in memory; handlers read it through a read-only mapping.
#pragma once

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
    ~SpooledBody() override;
    SpooledBody(const SpooledBody&) = delete;
    SpooledBody& operator=(const SpooledBody&) = delete;

    // False when the disk refused the bytes.
    bool append(std::string_view bytes);
    // Maps what arrived; call once, after the last append.
    void finish();

    std::string_view bytes() const override;

private:
    store::FileDescriptor m_file;
    std::size_t m_size = 0;
    void* m_mapping = nullptr;
};

} // namespace qx::server
