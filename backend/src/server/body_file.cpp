#include "server/body_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h> // memfd_create
#include <system_error>

namespace qx::server {
namespace {

// An unnamed file leaves nothing behind, even when the service is killed mid-upload; where
// the file system cannot make one, a named file is unlinked at once.
int open_anonymous_file(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = (directory / ".upload.XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot spool upload");
    ::unlink(name.c_str());
    return fd;
}

} // namespace

SpooledBody::SpooledBody(const std::filesystem::path& directory)
    : m_file(open_anonymous_file(directory)) {}

SpooledBody::SpooledBody() : m_file(::memfd_create("request-body", MFD_CLOEXEC)) {
    if (m_file.get() < 0)
        throw std::system_error(errno, std::generic_category(), "cannot hold request body");
}

bool SpooledBody::append(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(m_file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        m_size += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace qx::server
