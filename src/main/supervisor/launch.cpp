/*
 * Starts the backend process and waits until it answers its health check. start_backend takes the
 * lifecycle lock. start_backend_locked refuses during shutdown, then builds the command line and
 * environment. It then either spawns the extracted executable with its own pipe readers and exit
 * waiter, or asks the application to spawn the bundled development command with an event callback.
 * Both paths record the PID in the shared backend_state() and the backend records, and the exit
 * handlers clear them through forget_backend. Shutdown, or any stop request made after the start
 * began, cancels the health wait, and a failed or cancelled start stops what it launched.
 */
#include "supervisor/launch.h"

#include "supervisor/backend_records.h"
#include "supervisor/backend_state.h"
#include "supervisor/bundle.h"
#include "supervisor/console.h"
#include "supervisor/output_forwarding.h"
#include "supervisor/process_tools.h"
#include "supervisor/readiness.h"
#include "supervisor/shutdown.h"
#include "supervisor/spawn.h"
#include "supervisor/utf8.h"

#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace orvanta {

namespace {

std::string path_text(const fs::path& path) {
    return replace_invalid_utf8(path.string());
}

// An unset variable, or one that is not valid UTF-8, becomes "0"; any other value, such as "1", is
// passed through as given.
std::string editor_enabled_value() {
    const char* value = std::getenv("ORVANTA_EDITOR_ENABLED");
    return value && is_valid_utf8(value) ? value : "0";
}

// Only the updates directory is mandatory: it is created, or kept if present, and a missing app
// data directory or a creation failure fails the start; the solutions and frontend entries are
// added only when those directories exist.
Result<EnvList> backend_environment(const AppHandle& app, const ResourcePaths& resources) {
    EnvList env;
    if (path_exists(resources.solutions_dir)) {
        env.emplace_back("QX_SOLUTIONS_DIR", path_text(resources.solutions_dir));
    }
    std::optional<fs::path> app_data_dir = app.app_data_dir();
    if (!app_data_dir) return Error{"Failed to get app data directory"};
    fs::path updates_dir = data_paths(*app_data_dir).solutions_updates_dir;
    std::error_code error;
    fs::create_directories(updates_dir, error);
    if (error) return Error{error.message()};
    env.emplace_back("QX_SOLUTIONS_UPDATES_DIR", path_text(updates_dir));
    env.emplace_back("QX_EDITOR_ENABLED", editor_enabled_value());
    if (path_exists(resources.frontend_dir)) {
        env.emplace_back("QX_FRONTEND_DIR", path_text(resources.frontend_dir));
    } else {
        spdlog::warn("Bundled frontend dist not found at {}; sidecar will fall back to its own "
                     "probes",
                     quoted(resources.frontend_dir));
    }
    return env;
}

// Clears the recorded backend only if it is still this one, so that the exit of an old
// backend seen late can never erase a newer one started by a restart.
void forget_backend(Pid pid) {
    forget_backend_record(pid);
    Pid expected = pid;
    // pid is swapped to 0 only while it still holds this PID; if a restart has already stored a
    // newer one, both pid and running stay untouched.
    if (backend_state().pid.compare_exchange_strong(expected, 0)) {
        backend_state().running = false;
    }
}

// Owns the child: reaps it, so no zombie stays behind and is_alive() sees it gone.
void wait_for_exit(pid_t pid) {
    int status = 0;
    // Retries only on EINTR; any other failure still falls through to clearing the record.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    spdlog::info("Sidecar process exited");
    forget_backend(static_cast<Pid>(pid));
}

void record_spawned(Pid pid) {
    backend_state().pid = pid;
    record_backend(pid); // a later host may sweep it only once this one is gone
    spdlog::info("Sidecar spawned with PID: {}", pid);
}

// What the development launch's event stream needs to know about its own child.
struct DevelopmentChild {
    // Shared between the event callback thread and launch_development, which may reach it in
    // either order.
    std::mutex mutex;
    Pid pid = 0;
    bool terminated = false;
};

void on_development_event(DevelopmentChild& child, const SidecarEvent& event) {
    switch (event.kind) {
    case SidecarEvent::Kind::stdout_line:
        spdlog::info("[sidecar] {}", replace_invalid_utf8(event.text));
        break;
    case SidecarEvent::Kind::stderr_line:
        spdlog::warn("[sidecar] {}", replace_invalid_utf8(event.text));
        break;
    case SidecarEvent::Kind::error:
        spdlog::error("Sidecar error: {}", event.text);
        break;
    case SidecarEvent::Kind::terminated: {
        spdlog::info("Sidecar terminated with status: {}", event.text);
        std::lock_guard lock(child.mutex);
        child.terminated = true;
        // A pid of 0 means launch_development has not stored it yet; that function will then see
        // terminated and clear the record itself.
        if (child.pid != 0) forget_backend(child.pid);
        break;
    }
    }
}

Status launch_development(AppHandle& app, const std::vector<std::string>& arguments,
                          const EnvList& environment) {
    spdlog::info("Using the bundled sidecar command (development mode)");
    auto child = std::make_shared<DevelopmentChild>();
    std::string error;
    std::unique_ptr<SidecarChild> handle = app.spawn_sidecar(
        backend_executable_name, arguments, environment,
        [child](SidecarEvent event) { on_development_event(*child, event); }, error);
    if (!handle) return Error{error.empty() ? "Failed to create sidecar command" : error};

    Pid pid = handle->pid();
    record_spawned(pid);
    backend_state().store_child_handle(std::move(handle));
    // Taken after the handle is stored, so exactly one of this block and the terminated event
    // clears the record.
    std::lock_guard lock(child->mutex);
    if (child->terminated) { // it exited before we got here
        forget_backend(pid);
    } else {
        child->pid = pid;
        backend_state().running = true;
    }
    return success();
}

} // namespace

std::vector<std::string> backend_arguments(std::uint16_t port, bool api_enabled) {
    std::vector<std::string> arguments{"--port", std::to_string(port), "--host",
                                       api_enabled ? "0.0.0.0" : "127.0.0.1"};
    if (api_enabled) arguments.emplace_back("--api-enabled");
    return arguments;
}

std::string backend_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

Status launch_extracted(const fs::path& executable, const std::vector<std::string>& arguments,
                        const EnvList& environment) {
    spdlog::info("Using extracted sidecar at: {}", quoted(executable));
    Result<PipedChild> spawned = spawn_piped(executable, arguments, environment);
    if (!spawned) return Error{spawned.error()};
    PipedChild& child = spawned.value();
    record_spawned(static_cast<Pid>(child.pid));
    // Set before the exit waiter starts, so this line cannot overwrite the waiter clearing
    // running.
    backend_state().running = true;

    // Each reader takes ownership of its moved descriptor and runs until end of stream or a read
    // error.
    std::thread(forward_output, std::move(child.stdout_fd), spdlog::level::info).detach();
    std::thread(forward_output, std::move(child.stderr_fd), spdlog::level::warn).detach();
    std::thread(wait_for_exit, child.pid).detach();
    return success();
}

Status start_backend(AppHandle& app, std::uint16_t port) {
    std::lock_guard lifecycle(backend_state().lifecycle);
    return start_backend_locked(app, port);
}

Status start_backend_locked(AppHandle& app, std::uint16_t port) {
    BackendState& state = backend_state();
    if (state.shutting_down) return Error{"the application is shutting down"};
    // An already running backend counts as started, whatever port was asked for.
    if (state.running) {
        spdlog::info("Sidecar already started");
        return success();
    }
    // Stop requests are counted; any request made after this snapshot cancels the health wait
    // below.
    const std::uint64_t stops_before = state.stop_requests;
    std::string starting = "Starting quorvex sidecar on port " + std::to_string(port);
    print_line(starting);
    spdlog::info("{}", starting);

    std::optional<fs::path> resource_dir = app.resource_dir();
    if (!resource_dir) return Error{"Failed to get resource directory"};
    ResourcePaths resources = resource_paths(*resource_dir);
    spdlog::info("Solutions directory: {}", quoted(resources.solutions_dir));

    std::vector<std::string> arguments = backend_arguments(port, state.api_enabled);
    Result<EnvList> environment = backend_environment(app, resources);
    if (!environment) return Error{environment.error()};

    Result<std::optional<fs::path>> extracted = extract_backend_bundle(app);
    if (!extracted) return Error{extracted.error()};
    // An empty optional means there is no extracted executable, so the application's bundled
    // command is used instead.
    Status launched = extracted.value()
                          ? launch_extracted(*extracted.value(), arguments, environment.value())
                          : launch_development(app, arguments, environment.value());
    if (!launched) return launched;

    const Readiness readiness = wait_for_health(app, port, [&state, stops_before] {
        return state.shutting_down || state.stop_requests != stops_before;
    });
    if (readiness == Readiness::ready) return success();
    if (readiness == Readiness::cancelled) {
        spdlog::info("Sidecar start cancelled by a stop request");
    } else {
        spdlog::error("Backend health check timed out, cleaning up sidecar");
    }
    // Stops the just-launched backend under the same lock, then takes the stored child handle out
    // of the state, so no other start, stop or restart can interleave.
    stop_backend_locked();
    state.take_child_handle();
    return Error{readiness == Readiness::cancelled ? "Backend start was cancelled"
                                                   : "Backend failed to start within timeout"};
}

} // namespace orvanta
