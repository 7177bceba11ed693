// A stretch of an open file, read on demand: how a large upload reaches the code that uses
// it (a part of the request body spooled to disk) without ever sitting in memory. Reads use
// pread, so the file's own position never matters and copies can share one file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qx {

class FileWindow {
public:
    // `keeper` keeps `fd` open for as long as any copy of this window lives.
    FileWindow(std::shared_ptr<const void> keeper, int fd, std::uint64_t offset,
               std::uint64_t size);

    int fd() const noexcept { return m_fd; }
    std::uint64_t offset() const noexcept { return m_offset; }
    std::uint64_t size() const noexcept { return m_size; }

    // The part of this window from `offset` on, `size` bytes long (both clipped to it).
    FileWindow slice(std::uint64_t offset, std::uint64_t size) const;

    // Up to `length` bytes from `position` (counted from the window's start) into `out`;
    // fewer only at the window's end. Throws std::system_error when the file cannot be read.
    std::size_t read_at(std::uint64_t position, char* out, std::size_t length) const;

    // The whole window, in chunks of at most `chunk` bytes through one buffer.
    void read_chunks(const std::function<void(std::string_view)>& sink,
                     std::size_t chunk = 64 * 1024) const;

    // The whole window as text, for parts known to be small; throws std::length_error past
    // `limit` bytes.
    std::string read_all(std::size_t limit) const;

private:
    std::shared_ptr<const void> m_keeper;
    int m_fd;
    std::uint64_t m_offset;
    std::uint64_t m_size;
};

} // namespace qx
