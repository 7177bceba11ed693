/*
 * Stops the backend through its recorded pid: SIGTERM to it and to the children listed beforehand,
 * up to 5 s of polling, then SIGKILL, and a sweep of recorded backends if the backend still lives.
 * Stops and restarts do their work while holding BackendState::lifecycle. stop_backend counts the
 * request before it takes that lock, so a start that holds the lock while polling health can give
 * way. Concurrent restart_sidecar calls share one shared future and so one restart.
 * cleanup_leftover_backends handles recorded leftovers one at a time, with a 500 ms pause for
 * each.
 */
#include "supervisor/shutdown.h"

#include "supervisor/backend_records.h"
#include "supervisor/backend_state.h"
#include "supervisor/console.h"
#include "supervisor/launch.h"
#include "supervisor/process_tools.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace orvanta {

namespace {

using std::chrono::milliseconds;

constexpr int graceful_rounds = 50; // 50 × 100 ms = 5 s
constexpr auto round_length = milliseconds(100);
// Pause after a signal before liveness is checked again, and between the stop and the start of a
// restart.
constexpr auto settle_time = milliseconds(500);

// Formats pids for the log: {12, 34} gives "[12, 34]" and an empty list gives "[]".
std::string pid_list(const std::vector<Pid>& pids) {
    std::string text = "[";
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(pids[i]);
    }
    return text + "]";
}

// The children checked are the ones listed before any signal was sent, so a process spawned later
// is not seen here.
bool any_alive(Pid pid, const std::vector<Pid>& children) {
    if (is_alive(pid)) return true;
    for (Pid child : children) {
        if (is_alive(child)) return true;
    }
    return false;
}

// SIGTERM to the backend and its children; true when all of them are gone within 5 s.
bool stop_gracefully(Pid pid, const std::vector<Pid>& children) {
    // Each listed child also has its own tree signalled, because pkill -P reaches only direct
    // children of the pid given.
    terminate_tree(pid);
    for (Pid child : children)
        terminate_tree(child);
    for (int round = 0; round < graceful_rounds; ++round) {
        std::this_thread::sleep_for(round_length);
        // Counts the sleeps so far: round 0 reports 100 ms and round 49 reports 5000 ms.
        int elapsed_ms = (round + 1) * 100;
        if (!any_alive(pid, children)) {
            print_line("Sidecar exited gracefully after " + std::to_string(elapsed_ms) + "ms");
            return true;
        }
        // Progress is printed at rounds 10, 20, 30 and 40, that is after 1100, 2100, 3100 and 4100
        // ms.
        if (round > 0 && round % 10 == 0) {
            print_line("Waiting for sidecar to exit... (" + std::to_string(elapsed_ms) +
                       "ms elapsed)");
        }
    }
    return false;
}

// The last resort of both stop paths: SIGKILL to the backends this host started and to those
// of hosts that are gone. Never by name: that would hit a service the user runs and other
// running hosts' backends.
void kill_recorded_backends() {
    // Each record is forgotten once its tree is killed, so a later sweep does not signal that pid
    // again.
    for (Pid pid : recorded_leftovers(true)) {
        kill_tree(pid);
        forget_backend_record(pid);
    }
}

void stop_forcibly(Pid pid, const std::vector<Pid>& children) {
    print_line("Sidecar did not exit within 5s, force killing");
    for (Pid child : children)
        kill_tree(child);
    kill_tree(pid);
    std::this_thread::sleep_for(settle_time);
    // The sweep of recorded backends runs only if the backend is still alive 500 ms after SIGKILL.
    if (is_alive(pid)) kill_recorded_backends();
}

void stop_development_child() {
    // The handle is taken out of the shared state, so it is killed at most once; a null handle
    // skips this step.
    std::unique_ptr<SidecarChild> handle = backend_state().take_child_handle();
    if (!handle) return;
    print_line("Using the sidecar child handle for shutdown");
    handle->kill();
}

} // namespace

void stop_backend() {
    BackendState& state = backend_state();
    ++state.stop_requests; // a start waiting for health gives way
    // The counter is raised before waiting for the lock, because the start that may hold the lock
    // is polling health and watches this counter.
    std::lock_guard lifecycle(state.lifecycle);
    stop_backend_locked();
}

void stop_backend_locked() {
    BackendState& state = backend_state();
    // exchange(0) reads and clears the pid in one step, so of several concurrent stops only one
    // sees a nonzero pid.
    Pid pid = state.pid.exchange(0);
    if (pid == 0) {
        print_line("No sidecar PID to kill");
        state.running = false;
        // Even with no pid recorded, the recorded backends are still swept.
        kill_recorded_backends();
        return;
    }
    print_line("Shutting down sidecar (PID: " + std::to_string(pid) + ")");
    // Listed before anything is signalled: children of a killed backend are re-parented and
    // could no longer be found.
    std::vector<Pid> children = children_of(pid);
    stop_development_child();
    print_line("Sidecar PID: " + std::to_string(pid) + ", child PIDs: " + pid_list(children));
    // When the backend is already gone, its listed children are killed outright, with no graceful
    // round.
    if (is_alive(pid)) {
        if (!stop_gracefully(pid, children)) stop_forcibly(pid, children);
    } else {
        print_line("Sidecar process " + std::to_string(pid) + " already exited");
        for (Pid child : children)
            kill_tree(child);
    }
    // The record is forgotten on both branches, after the backend has been signalled.
    forget_backend_record(pid);
    state.running = false;
}

std::size_t cleanup_leftover_backends() {
    std::size_t count = 0;
    // Each leftover gets SIGTERM and 500 ms before SIGKILL to its tree, so n leftovers take at
    // least n × 500 ms plus a final 500 ms.
    for (Pid pid : recorded_leftovers(false)) {
        print_line("Found leftover quorvex process: PID " + std::to_string(pid));
        send_signal(pid, 15);
        std::this_thread::sleep_for(settle_time);
        if (is_alive(pid)) {
            print_line("  Force killing PID " + std::to_string(pid) + "...");
            kill_tree(pid);
        } else {
            print_line("  Terminated gracefully");
        }
        forget_backend_record(pid);
        ++count;
    }
    if (count > 0) {
        print_line("Cleaned up " + std::to_string(count) + " leftover quorvex process(es)");
        std::this_thread::sleep_for(settle_time);
        print_line("Pre-startup cleanup: removed " + std::to_string(count) +
                   " leftover process(es)");
    }
    return count;
}

namespace {

Result<std::string> restart_now(AppHandle& app) {
    spdlog::info("Restarting sidecar...");
    // The lock is held across the stop, the pause and the start, so no other stop or start can
    // come in between; this is why the _locked variants are used.
    std::lock_guard lifecycle(backend_state().lifecycle);
    stop_backend_locked();
    std::this_thread::sleep_for(settle_time);
    // The port is read after the stop, and the new backend reuses it, so the window is sent to the
    // same URL.
    std::uint16_t port = backend_state().port;
    Status started = start_backend_locked(app, port);
    if (!started) return Error{"Failed to restart sidecar: " + started.error()};
    // Without a main window the restart still counts as a success.
    if (app.window_exists(main_window_label)) app.navigate(main_window_label, backend_url(port));
    return std::string("Sidecar restarted");
}

} // namespace

Result<std::string> restart_sidecar(AppHandle& app) {
    // A restart asked for while one runs joins it: two quick clicks give one new backend.
    static std::mutex pending_mutex;
    // Valid only while a restart runs: the first caller stores its future here and clears it when
    // it is done.
    static std::shared_future<Result<std::string>> pending;
    std::promise<Result<std::string>> outcome;
    std::shared_future<Result<std::string>> running;
    {
        std::lock_guard lock(pending_mutex);
        if (pending.valid()) {
            running = pending;
        } else {
            pending = outcome.get_future().share();
        }
    }
    // A caller that joins blocks here until the first caller sets the value, then returns the same
    // result.
    if (running.valid()) return running.get();
    // Starts as an error, so a restart_now that throws still gives every waiter a value.
    Result<std::string> result = Error{"background task failed"};
    try {
        result = restart_now(app);
    } catch (const std::exception& error) { // those who joined must not wait for ever
        spdlog::error("Restart failed: {}", error.what());
    }
    // The value is set and pending is cleared under the same lock, so a caller that arrives
    // afterwards starts a new restart.
    std::lock_guard lock(pending_mutex);
    outcome.set_value(result);
    pending = {};
    return result;
}

} // namespace orvanta
