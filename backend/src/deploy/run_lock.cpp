/*
 * Marks a running deployment with an exclusive, non-blocking flock on a per-deployment file.
 * RunLock holds that lock for its own lifetime, and run_lock_held probes the same file from any
 * process.
 */
#include "deploy/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

namespace qx::deploy {
namespace {

std::filesystem::path lock_file(const std::filesystem::path& dir, const std::string& id) {
    return dir / (id + ".lock");
}

int open_and_lock(const std::filesystem::path& dir, const std::string& id) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    int fd = ::open(lock_file(dir, id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A failed flock means another process holds this deployment's lock, so the descriptor is
    // closed and -1 is returned.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

RunLock::RunLock(const std::filesystem::path& dir, const std::string& deployment_id)
    : m_file(lock_file(dir, deployment_id)), m_fd(open_and_lock(dir, deployment_id)) {}

RunLock::~RunLock() {
    // Without the lock, the file may be another live run's marker, so it is left in place.
    if (m_fd.get() < 0) return;
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
}

bool run_lock_held(const std::filesystem::path& dir, const std::string& deployment_id) {
    int fd = ::open(lock_file(dir, deployment_id).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    store::FileDescriptor owner(fd);
    // Succeeding here means no live process holds it; failing means one does.
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0;
}

} // namespace qx::deploy
