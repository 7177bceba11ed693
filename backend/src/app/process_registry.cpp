/*
 * Keeps the set of process groups started by the service, reaps stray children on a background
 * thread and stops everything at shutdown. All process facts come from /proc: state, parent and
 * group per process, and per-thread child lists. The reaper starts in the constructor and stops in
 * the destructor. terminate_all sends SIGTERM to tracked groups and unregistered direct children,
 * waits out the grace period, then sends SIGKILL to the rest.
 */
#include "app/process_registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qx::app {
namespace {

// A kill(2) target: a negative number names a whole process group.
using Target = pid_t;

struct ProcessInfo {
    pid_t pid;
    char state;
    pid_t parent;
    pid_t group;
};

// Every process from /proc, with its state, parent and process group.
std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // Fields after the parenthesised command name: state, ppid, pgrp, …
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        ProcessInfo info{static_cast<pid_t>(std::stol(name)), '?', 0, 0};
        if (rest >> info.state >> info.parent >> info.group) processes.push_back(info);
    }
    return processes;
}

// Reaps finished children of the target, then reports whether any of its processes still
// runs. Zombies count as gone: orphans whose reaper is slow must not hold shutdown up.
bool alive(Target target) {
    // A negative target reaps any child in that group; the loop stops once waitpid returns 0 or
    // fails.
    while (::waitpid(target, nullptr, WNOHANG) > 0) {
    }
    auto processes = all_processes();
    return std::any_of(processes.begin(), processes.end(), [&](const ProcessInfo& p) {
        bool member = target < 0 ? p.group == -target : p.pid == target;
        return member && p.state != 'Z';
    });
}

bool wait_for(std::set<Target>& targets, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Gone targets are erased from the caller's set, so on return it holds only the survivors.
        std::erase_if(targets, [](Target target) { return !alive(target); });
        if (targets.empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Children of this process that nobody registered.
std::set<Target> direct_children() {
    std::set<Target> children;
    pid_t self = ::getpid();
    for (const auto& process : all_processes())
        if (process.parent == self && process.state != 'Z') children.insert(process.pid);
    return children;
}

// How often the reaper looks for ended orphans.
constexpr auto kReapInterval = std::chrono::milliseconds(500);

// Children of this process (of any of its threads) that have ended and wait to be reaped.
std::set<pid_t> ended_children() {
    std::set<pid_t> ended;
    std::error_code error;
    // The kernel lists children per thread, so the children file of every task is read.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            auto close = line.rfind(')');
            if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z')
                ended.insert(child);
        }
    }
    return ended;
}

} // namespace

ProcessRegistry::ProcessRegistry() : m_reaper([this](std::stop_token stop) { reap_loop(stop); }) {}

ProcessRegistry::~ProcessRegistry() {
    m_reaper.request_stop();
    if (m_reaper.joinable()) m_reaper.join();
}

void ProcessRegistry::reap_loop(std::stop_token stop) {
    std::mutex sleep_mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(sleep_mutex);
    // The stop token wakes the wait, which then returns true and ends the loop; each 500 ms
    // timeout runs one reap pass.
    while (!wake.wait_for(lock, stop, kReapInterval, [&] { return stop.stop_requested(); }))
        reap_orphans();
}

// A child is reaped only when it was seen ended in two passes in a row and its pid is not a
// tracked leader, which leaves whoever started it one interval to collect it; for example, zombie
// 4321 is kept in the first pass and reaped in the next.
void ProcessRegistry::reap_orphans() {
    auto ended = ended_children();
    auto owned = tracked();
    std::set<pid_t> still_waiting;
    for (pid_t child : ended) {
        if (owned.contains(child)) continue;
        if (m_ended_children.contains(child) && ::waitpid(child, nullptr, WNOHANG) == child)
            continue;
        still_waiting.insert(child);
    }
    m_ended_children.swap(still_waiting);
}

void ProcessRegistry::track(pid_t group_leader) {
    // Zero and negative leaders are ignored, since 0 would become kill target 0, this process's
    // own group.
    if (group_leader <= 0) return;
    std::lock_guard lock(m_mutex);
    m_groups.insert(group_leader);
}

void ProcessRegistry::forget(pid_t group_leader) {
    std::lock_guard lock(m_mutex);
    m_groups.erase(group_leader);
}

std::set<pid_t> ProcessRegistry::tracked() const {
    std::lock_guard lock(m_mutex);
    return m_groups;
}

void ProcessRegistry::terminate_all(std::chrono::milliseconds grace) {
    m_shutting_down = true;
    std::set<Target> targets = direct_children();
    for (pid_t group : tracked())
        targets.insert(-group);
    for (Target target : targets)
        ::kill(target, SIGTERM);
    // After a failed wait only the survivors remain in targets, so SIGKILL reaches just those; the
    // result of the last wait is not checked.
    if (!wait_for(targets, grace)) {
        for (Target target : targets)
            ::kill(target, SIGKILL);
        wait_for(targets, std::chrono::milliseconds(500));
    }
    std::lock_guard lock(m_mutex);
    m_groups.clear();
}

// setpgid(0, 0) makes the caller leader of a new group numbered by its own pid, so track(pid) and
// kill(-pid) reach it and its descendants.
void ProcessRegistry::become_group_leader(void*) {
    ::setpgid(0, 0);
}

} // namespace qx::app
