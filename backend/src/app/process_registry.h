// Every process the service starts is registered here, as the leader of its own process
// group, so that shutdown can end it together with everything it started in turn.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <sys/types.h>

namespace qx::app {

class ProcessRegistry {
public:
    // Records a started process; it must lead its own process group (see
    // `become_group_leader`, usable as a g_spawn child-setup function).
    void track(pid_t group_leader);
    // Forgets a process that has ended and been reaped by its owner.
    void forget(pid_t group_leader);
    std::set<pid_t> tracked() const;

    // SIGTERM to every tracked group and to every other child of this process, SIGKILL to
    // what is left after `grace`.
    // Returns once every group is gone or the grace and a short kill wait have passed.
    void terminate_all(std::chrono::milliseconds grace);

    // Makes orphaned descendants re-parent to this process, so shutdown still finds them.
    static void become_subreaper();
    // Child-setup hook: makes the calling (freshly forked) process a group leader.
    static void become_group_leader(void* unused = nullptr);

private:
    mutable std::mutex m_mutex;
    std::set<pid_t> m_groups;
};

} // namespace qx::app
