/*
 * Spawns a program in its own process group, with standard input from /dev/null and its output and
 * error on two pipes, then polls the pipes and hands what arrives to the caller's handler as lines
 * until both pipes close. Each loop turn checks cancellation, the time limit and whether the child
 * has exited. After the child exits, reading goes on only briefly. Every path ends by killing what
 * is left in the group and removing the pid from the registry it was added to at start.
 */
#include "deploy/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "deploy/line_splitter.h"

extern char** environ;

namespace qx::deploy {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Output a program's background children keep open is not waited for beyond this.
constexpr auto kDrainAfterExit = 300ms;
// How long stop_group waits after SIGTERM before it sends SIGKILL to the group.
constexpr auto kTermGrace = 2s;

// Closes its descriptor on destruction or reset; the declared move constructor rules out copies,
// so each descriptor is closed once.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// O_CLOEXEC keeps both ends out of any spawned program; the child still gets the write ends,
// because dup2 onto 1 and 2 yields descriptors without that flag.
Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Copies the service's environment into a sorted map, skipping entries without '=', and lets
// `additions` override it; PATH=/usr/bin plus {PATH: /opt/bin} gives the single entry
// PATH=/opt/bin.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& additions) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (const auto& [name, value] : additions)
        merged[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : merged)
        result.push_back(name + "=" + value);
    return result;
}

// A null-terminated pointer array as posix_spawnp expects; it points into `texts`, which must
// outlive its use.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Owns the spawn attributes and file actions for the duration of one spawn.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Waits for `pid`, retrying on EINTR. Returns nothing when it has not exited yet (non-blocking) or
// waitpid failed, its exit status when it exited, and -1 when a signal ended it.
std::optional<int> reap(pid_t pid, bool block) {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends the whole group: TERM, then KILL after a grace period. Returns the exit status.
int stop_group(pid_t pid) {
    ::kill(-pid, SIGTERM);
    // Polls every 20 ms for up to kTermGrace; once the leader has exited, the rest of the group is
    // killed at once.
    auto deadline = Clock::now() + kTermGrace;
    while (Clock::now() < deadline) {
        if (auto code = reap(pid, false)) {
            ::kill(-pid, SIGKILL); // whatever it started in its group
            return *code;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid, SIGKILL);
    return reap(pid, true).value_or(-1);
}

} // namespace

ChildResult run_child(const ChildCommand& command, app::ProcessRegistry& processes,
                      const LineHandler& on_lines, const std::atomic<bool>* cancel) {
    ChildResult result;
    if (command.argv.empty()) {
        result.error = "no program given";
        return result;
    }
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    SpawnSetup setup;
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF);
    // Process group 0 makes the child lead a new group whose id is its pid, so kill(-pid) reaches
    // it and whatever it starts in that group.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    // The mask is copied here, before the signals below are added, so the child starts with
    // nothing blocked while SIGPIPE, SIGTERM and SIGINT get default handling.
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
    if (!command.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir.c_str());

    std::vector<std::string> arguments = command.argv;
    std::vector<std::string> environment = merged_environment(command.environment);
    auto argv = c_strings(arguments);
    auto envp = c_strings(environment);
    pid_t pid = 0;
    int rc =
        posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (rc != 0) {
        result.error = command.argv[0] + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    processes.track(pid);
    // The parent closes its write ends; while it held them, read() could never return 0, and the
    // loop would end only by the time limit or the drain after exit.
    out.write.reset();
    err.write.reset();

    LineSplitter out_lines, err_lines;
    auto deliver = [&](OutputStream stream, std::vector<std::string> lines) {
        if (!lines.empty()) on_lines(stream, std::move(lines));
    };
    const auto deadline = Clock::now() + command.timeout;
    std::optional<int> exit_code;
    std::optional<Clock::time_point> drain_until;
    bool out_open = true, err_open = true;
    char buffer[65536];
    // Also left on cancellation, on the time limit, on a poll error, or when the drain window
    // after exit ends.
    while (out_open || err_open) {
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        if (Clock::now() >= deadline) {
            result.timed_out = true;
            break;
        }
        if (!exit_code) {
            exit_code = reap(pid, false);
            // An exited child may leave background processes holding the pipes open, so reading
            // continues only until kDrainAfterExit has passed.
            if (exit_code) drain_until = Clock::now() + kDrainAfterExit;
        }
        if (drain_until && Clock::now() >= *drain_until) break;
        // A closed stream gets fd -1, which poll ignores; the 100 ms timeout keeps the cancel,
        // deadline and exit checks running while no output arrives.
        pollfd fds[2] = {{out_open ? out.read.get() : -1, POLLIN, 0},
                         {err_open ? err.read.get() : -1, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so the read that returns 0 or fails marks the
            // stream closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            auto& splitter = i == 0 ? out_lines : err_lines;
            auto stream = i == 0 ? OutputStream::out : OutputStream::err;
            if (n > 0) {
                deliver(stream, splitter.feed(std::string_view(buffer, std::size_t(n))));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    deliver(OutputStream::out, out_lines.finish());
    deliver(OutputStream::err, err_lines.finish());
    // Cancelled or timed-out children are ended through their group and get -1; a child whose
    // pipes closed before it was reaped is waited for, blocking.
    if (result.cancelled || result.timed_out) {
        stop_group(pid);
        exit_code = -1;
    } else if (!exit_code) {
        exit_code = reap(pid, true);
    }
    // Processes the program left behind in its group do not outlive the step.
    ::kill(-pid, SIGKILL);
    processes.forget(pid);
    result.exit_code = exit_code.value_or(-1);
    // Ended by the service's shutdown rather than by itself: say so, not "exit status -1".
    if (result.exit_code != 0 && !result.timed_out && processes.shutting_down())
        result.cancelled = true;
    return result;
}

CapturedChild capture_child(const ChildCommand& command, app::ProcessRegistry& processes,
                            const std::atomic<bool>* cancel) {
    // Lines of both streams are joined in arrival order with '\n'; when the program never started,
    // the output is the error text instead.
    CapturedChild captured;
    captured.result = run_child(
        command, processes,
        [&](OutputStream, std::vector<std::string> lines) {
            for (auto& line : lines) {
                if (!captured.output.empty()) captured.output += '\n';
                captured.output += line;
            }
        },
        cancel);
    if (!captured.result.started) captured.output = captured.result.error;
    return captured;
}

} // namespace qx::deploy
