#include "supervisor/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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

// Everything the child needs, prepared before the fork: after it, only async-signal-safe calls.
struct ChildSetup {
    const char* path;
    char* const* argv;
    char* const* envp;
    int stdout_fd;
    int stderr_fd;
};

struct Started {
    pid_t pid = 0;
    int error = 0; // errno of a failed fork or exec
};

[[noreturn]] void become_child(const ChildSetup& setup, pid_t parent, int report_fd) {
    // The child ends with the host, even when the host is killed and cannot stop it: SIGTERM
    // lets it stop what it started in turn.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127); // the host died before the line above
    // Default signal handling and nothing blocked, whatever the host set up for itself.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::sigaction(signal_number, &defaults, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(setup.stdout_fd, STDOUT_FILENO) >= 0 && ::dup2(setup.stderr_fd, STDERR_FILENO) >= 0)
        ::execve(setup.path, setup.argv, setup.envp);
    const int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Forks and execs; the exec's failure comes back through a close-on-exec pipe, which a
// successful exec closes without a word.
Started fork_and_exec(const ChildSetup& setup) {
    Pipe report;
    if (!make_pipe(report)) return {0, errno};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return {0, errno};
    if (pid == 0) become_child(setup, parent, report.write_end.get());
    report.write_end.reset();
    int error = 0;
    ssize_t count;
    while ((count = ::read(report.read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (count <= 0) return {pid, 0};
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {0, error};
}

// A child's parent-death signal fires when the *thread* that forked it ends, and tasks run on
// short-lived threads: backends are forked on one thread that lives as long as the process.
class SpawnerThread {
public:
    static SpawnerThread& instance() {
        static SpawnerThread spawner;
        return spawner;
    }

    Started run(std::function<Started()> job) {
        std::packaged_task<Started()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->jobs.push_back(std::move(task));
        }
        m_queue->changed.notify_one();
        return done.get();
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::packaged_task<Started()>> jobs;
    };

    // The thread shares the queue, so it stays valid after static destruction at exit.
    SpawnerThread() : m_queue(std::make_shared<Queue>()) {
        std::thread([queue = m_queue] {
            for (;;) {
                std::unique_lock lock(queue->mutex);
                queue->changed.wait(lock, [&queue] { return !queue->jobs.empty(); });
                auto task = std::move(queue->jobs.front());
                queue->jobs.pop_front();
                lock.unlock();
                task();
            }
        }).detach();
    }

    std::shared_ptr<Queue> m_queue;
};

Started on_spawner_thread(std::function<Started()> job) {
    return SpawnerThread::instance().run(std::move(job));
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

    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = merged_environment(additions);
    auto argv_pointers = c_strings(argv);
    auto envp_pointers = c_strings(envp);
    const ChildSetup setup{executable.c_str(), argv_pointers.data(), envp_pointers.data(),
                           out.write_end.get(), err.write_end.get()};

    // A freshly copied executable can be briefly "busy": a process forked elsewhere in this
    // multi-threaded host (the web view's helpers) may still hold the copy's write descriptor
    // until it execs. That passes within milliseconds, so retry for a short while.
    constexpr int busy_retries = 40;
    Started started;
    for (int attempt = 0; attempt <= busy_retries; ++attempt) {
        started = on_spawner_thread([&setup] { return fork_and_exec(setup); });
        if (started.error != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (started.error != 0) return Error{std::strerror(started.error)};

    PipedChild child;
    child.pid = started.pid;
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
