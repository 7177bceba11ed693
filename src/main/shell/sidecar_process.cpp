/*
 * Starts a sidecar executable through spawn_piped and turns its output and its exit into
 * SidecarEvent callbacks. Two detached reader threads split stdout and stderr into lines, and a
 * third detached thread waits for the process itself. All three threads and the returned handle
 * share one ChildState through shared_ptr, so it lives until the last of them lets go. ChildState
 * runs one callback at a time under one mutex, and uses a second mutex so that kill never signals
 * a pid after the waiter has reaped it.
 */
#include "shell/sidecar_process.h"

#include "supervisor/spawn.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace orvanta::shell {

namespace {

// Shared by the handle and the threads: the events are delivered one at a time, and the
// process id is only signalled while it cannot have been reused.
struct ChildState {
    // Set once before any thread starts and only read afterwards.
    pid_t pid;
    std::function<void(SidecarEvent)> on_event;
    // Held for the whole callback, so a slow on_event blocks the other two threads until it
    // returns.
    std::mutex event_mutex;
    std::mutex reap_mutex;
    // Set by the waiter and read by kill, both under reap_mutex. Once waitpid has reaped the child
    // the kernel may hand its pid to another process, and this flag stops the signal from reaching
    // that process.
    bool reaped = false;

    void deliver(SidecarEvent event) {
        std::lock_guard lock(event_mutex);
        on_event(std::move(event));
    }
};

class DevelopmentChild : public SidecarChild {
public:
    explicit DevelopmentChild(std::shared_ptr<ChildState> state) : m_state(std::move(state)) {}
    unsigned pid() const override { return static_cast<unsigned>(m_state->pid); }
    // After the child has been reaped this does nothing; the terminated event still comes from the
    // waiter thread.
    void kill() override {
        std::lock_guard lock(m_state->reap_mutex);
        if (!m_state->reaped) ::kill(m_state->pid, SIGKILL);
    }

private:
    std::shared_ptr<ChildState> m_state;
};

std::string valid_text(const std::string& bytes) {
    // Each invalid sequence becomes U+FFFD, so on_event always receives valid UTF-8. The explicit
    // length means the bytes need no terminator.
    char* text = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string result(text);
    g_free(text);
    return result;
}

// Reads until end of file or a read error, and splits the bytes on '\n' across reads. Example:
// reads of "a\r\nb" and then "c\n" deliver "a" and then "bc".
void read_lines(UniqueFd fd, SidecarEvent::Kind kind, std::shared_ptr<ChildState> state) {
    std::string pending;
    char buffer[4096];
    auto flush_line = [&](std::string line) {
        // Drops one trailing carriage return, so CRLF output gives the same lines as LF output.
        if (line.ends_with('\r')) line.pop_back();
        state->deliver({kind, valid_text(line)});
    };
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        // An interrupted read is retried. Any other error ends the stream just as end of file
        // does.
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(count));
        // Delivers every complete line in the buffer, because one read may hold several lines.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            flush_line(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    // Output that ends without a newline is still delivered as a last line.
    if (!pending.empty()) flush_line(pending);
}

// Example: exit(3) gives "code: 3, signal: none", and death by SIGKILL gives "code: none, signal:
// 9".
std::string termination_text(int status) {
    if (WIFEXITED(status)) return "code: " + std::to_string(WEXITSTATUS(status)) + ", signal: none";
    if (WIFSIGNALED(status)) return "code: none, signal: " + std::to_string(WTERMSIG(status));
    return "code: none, signal: none";
}

} // namespace

std::unique_ptr<SidecarChild> spawn_sidecar_process(const std::filesystem::path& executable,
                                                    const std::vector<std::string>& args,
                                                    const EnvList& env,
                                                    std::function<void(SidecarEvent)> on_event,
                                                    std::string& error) {
    // On failure no process or thread exists, and only `error` is filled.
    auto spawned = spawn_piped(executable, args, env);
    if (!spawned) {
        error = spawned.error();
        return nullptr;
    }
    auto state = std::make_shared<ChildState>();
    state->pid = spawned.value().pid;
    state->on_event = std::move(on_event);

    // The pipe descriptor moves into the thread, so each reader alone owns its end of the pipe.
    std::thread(read_lines, std::move(spawned.value().stdout_fd), SidecarEvent::Kind::stdout_line,
                state)
        .detach();
    std::thread(read_lines, std::move(spawned.value().stderr_fd), SidecarEvent::Kind::stderr_line,
                state)
        .detach();
    // Waits for the child itself, not for the end of its output: children it started may
    // keep the pipes open long after it has gone.
    std::thread([state] {
        int status = 0;
        pid_t waited;
        do {
            // Retried on EINTR; the call blocks until this pid exits.
            waited = ::waitpid(state->pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        {
            // The flag is set before either event is delivered, so a kill called from inside the
            // terminated callback is already a no-op.
            std::lock_guard lock(state->reap_mutex);
            state->reaped = true;
        }
        // When waitpid fails, an error event goes first and the terminated event then reports
        // status 0.
        if (waited < 0) {
            state->deliver({SidecarEvent::Kind::error, "cannot wait for the sidecar"});
            status = 0;
        }
        state->deliver({SidecarEvent::Kind::terminated, termination_text(status)});
    }).detach();
    // The handle only shares the state. Dropping it neither stops the process nor joins the
    // threads.
    return std::make_unique<DevelopmentChild>(std::move(state));
}

} // namespace orvanta::shell
