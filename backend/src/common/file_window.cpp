/*
 * Reads a byte range of a descriptor that a shared keeper holds open. All reads go through read_at
 * with pread at the window's offset plus the position; read_chunks and read_all build on it, and
 * slice narrows the range while sharing the keeper.
 */
#include "common/file_window.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qx {

FileWindow::FileWindow(std::shared_ptr<const void> keeper, int fd, std::uint64_t offset,
                       std::uint64_t size)
    : m_keeper(std::move(keeper)), m_fd(fd), m_offset(offset), m_size(size) {}

FileWindow FileWindow::slice(std::uint64_t offset, std::uint64_t size) const {
    // Clipping keeps `m_size - offset` from wrapping: in a 100-byte window, slice(120, 10) is
    // empty and slice(90, 50) is 10 bytes.
    offset = std::min(offset, m_size);
    return FileWindow(m_keeper, m_fd, m_offset + offset, std::min(size, m_size - offset));
}

std::size_t FileWindow::read_at(std::uint64_t position, char* out, std::size_t length) const {
    if (position >= m_size) return 0;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_size - position));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, out + done, length - done,
                                  static_cast<off_t>(m_offset + position + done));
        // A read interrupted by a signal is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read upload");
        // pread returning 0 before `length` bytes means the file ended early; throwing stops the
        // loop from spinning forever.
        if (n == 0) throw std::runtime_error("the upload's file is shorter than its parts");
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void FileWindow::read_chunks(const std::function<void(std::string_view)>& sink,
                             std::size_t chunk) const {
    // At least one byte, so a chunk size of 0 still makes progress.
    std::vector<char> buffer(std::max<std::size_t>(chunk, 1));
    for (std::uint64_t position = 0; position < m_size;) {
        const auto n = read_at(position, buffer.data(), buffer.size());
        sink(std::string_view(buffer.data(), n));
        position += n;
    }
}

std::string FileWindow::read_all(std::size_t limit) const {
    // The size is checked before the string is allocated.
    if (m_size > limit) throw std::length_error("more than " + std::to_string(limit) + " bytes");
    std::string text(static_cast<std::size_t>(m_size), '\0');
    read_at(0, text.data(), text.size());
    return text;
}

} // namespace qx
