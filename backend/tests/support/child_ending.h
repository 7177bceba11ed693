// Ends a helper process a test started: SIGTERM, up to `grace` (two seconds unless told) to
// go, then SIGKILL.
#pragma once

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace qx::testing {

// Leaves `pid` at -1 once the child is reaped; a pid that is not positive is left alone.
inline void end_child(pid_t& pid,
                      std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (auto i = grace.count() / 20; i > 0; --i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace qx::testing
