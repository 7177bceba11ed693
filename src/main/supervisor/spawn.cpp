#include "supervisor/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvanta {

namespace {

// posix_spawn's C resources, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
        // The child starts with default signal handling and nothing blocked, whatever the
        // host has set up for itself (GTK, the test runner).
        sigset_t defaults;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }

    void redirect(int target_fd, int source_fd) {
        posix_spawn_file_actions_adddup2(&m_actions, source_fd, target_fd);
    }
    void open_null(int target_fd, int flags) {
        posix_spawn_file_actions_addopen(&m_actions, target_fd, "/dev/null", flags, 0);
    }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Close-on-exec, so no other child (of any thread) inherits the ends.
bool make_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read_end.reset(fds[0]);
    pipe.write_end.reset(fds[1]);
    return true;
}

// argv/envp views over owned strings.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string variable_name(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> merged_environment(const EnvList& additions) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        bool overridden = false;
        for (const auto& [name, value] : additions)
            overridden |= variable_name(text) == name;
        if (!overridden) entries.push_back(std::move(text));
    }
    for (const auto& [name, value] : additions)
        entries.push_back(name + "=" + value);
    return entries;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return text;
        }
    }
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

} // namespace

Result<PipedChild> spawn_piped(const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments,
                               const EnvList& additions) {
    Pipe out, err;
    if (!make_pipe(out) || !make_pipe(err)) return Error{std::strerror(errno)};

    SpawnSetup setup;
    setup.redirect(STDOUT_FILENO, out.write_end.get());
    setup.redirect(STDERR_FILENO, err.write_end.get());

    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = merged_environment(additions);
    auto argv_pointers = c_strings(argv);
    auto envp_pointers = c_strings(envp);

    // A freshly copied executable can be briefly "busy": a process forked elsewhere in this
    // multi-threaded host (the web view's helpers) may still hold the copy's write descriptor
    // until it execs. That passes within milliseconds, so retry for a short while.
    constexpr int busy_retries = 40;
    pid_t pid = 0;
    int rc = 0;
    for (int attempt = 0; attempt <= busy_retries; ++attempt) {
        rc = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(),
                           argv_pointers.data(), envp_pointers.data());
        if (rc != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (rc != 0) return Error{std::strerror(rc)};

    PipedChild child;
    child.pid = pid;
    child.stdout_fd = std::move(out.read_end);
    child.stderr_fd = std::move(err.read_end);
    return child;
}

ToolOutcome run_tool(const std::vector<std::string>& argv) {
    Pipe out;
    if (!make_pipe(out)) return {};

    SpawnSetup setup;
    setup.open_null(STDIN_FILENO, O_RDONLY);
    setup.redirect(STDOUT_FILENO, out.write_end.get());
    setup.open_null(STDERR_FILENO, O_WRONLY);

    std::vector<std::string> owned_argv = argv;
    auto argv_pointers = c_strings(owned_argv);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, owned_argv.front().c_str(), setup.actions(), setup.attributes(),
                            argv_pointers.data(), environ);
    if (rc != 0) return {};
    out.write_end.reset(); // our copy, so that end of stream arrives when the tool exits

    ToolOutcome outcome;
    outcome.output = read_all(out.read_end.get());
    int status = wait_for_exit(pid);
    outcome.succeeded = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

} // namespace orvanta
