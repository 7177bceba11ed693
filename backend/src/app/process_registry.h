// Every process the service starts is registered here, as the leader of its own process
// group, so that shutdown can end it together with everything it started in turn.
// What a deployment leaves running on purpose (a daemon started with setsid) is not ours:
// the service is no child subreaper, so such processes outlive it as the user expects.
// A reaper thread waits for children of the service that no owner waits for, so no zombie
// stays while the service runs; a child that an owner waits for itself is left to it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stop_token>
#include <sys/types.h>
#include <thread>

namespace qx::app {

class ProcessRegistry {
public:
    // Starts the orphan reaper.
    ProcessRegistry();
    ~ProcessRegistry();
    ProcessRegistry(const ProcessRegistry&) = delete;
    ProcessRegistry& operator=(const ProcessRegistry&) = delete;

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
    // Whether `terminate_all` has begun: a child that ends now was most likely ended by it.
    bool shutting_down() const noexcept { return m_shutting_down; }

    // Child-setup hook: makes the calling (freshly forked) process a group leader.
    static void become_group_leader(void* unused = nullptr);

private:
    void reap_loop(std::stop_token stop);
    // One pass of the reaper: waits for every ended child of this process that is not
    // registered and was already found ended by the previous pass (an owner that waits
    // for its own child has done so by then).
    void reap_orphans();

    std::atomic<bool> m_shutting_down{false};
    mutable std::mutex m_mutex;
    std::set<pid_t> m_groups;
    std::set<pid_t> m_ended_children; // reaper thread only
    std::jthread m_reaper;            // last: stops before the members above go
};

} // namespace qx::app
