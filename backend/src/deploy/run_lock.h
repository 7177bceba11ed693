// Marks a deployment as being carried out by a live process: an exclusive lock on a file
// named after it, held for the length of the run. The service and the command line share
// one database; when the service starts, it fails only the `running` records whose lock
// nobody holds (the process that ran them is gone), never a run another process still does.
#pragma once

#include <filesystem>
#include <string>

#include "store/file_descriptor.h"

namespace qx::deploy {

class RunLock {
public:
    // Takes the lock of `deployment_id` in `dir` (created when missing). A lock that cannot
    // be taken (unwritable directory) is no lock: the run goes on unmarked.
    RunLock(const std::filesystem::path& dir, const std::string& deployment_id);
    ~RunLock(); // releases the lock and removes its file
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    std::filesystem::path m_file;
    store::FileDescriptor m_fd;
};

// Whether a live process holds the lock of `deployment_id` in `dir`.
bool run_lock_held(const std::filesystem::path& dir, const std::string& deployment_id);

} // namespace qx::deploy
