/*
 * Starts and stops the desktop host. run() fixes the order: environment, logging, the
 * single-instance claim, a sweep of leftover backends, a port stored in the shared backend state,
 * then build, which creates the shell runtime and registers the shell, updater and host commands,
 * and setup, which starts the backend task and the main window before the runtime's loop runs. App
 * is the window-facing side the host commands receive, and shared_from_this hands it to the
 * startup task, so it has to be owned by a shared_ptr. Run events route exit and close requests to
 * one graceful backend stop, and the final exit event kills a sidecar still recorded.
 */
#include "app.h"

#include "commands.h"
#include "downloads.h"
#include "file_dialogs.h"
#include "logging.h"
#include "navigation.h"
#include "shell/embedded_resources.h"
#include "shell/gobject_ptr.h"
#include "shell/paths.h"
#include "shell/services.h"
#include "shell/sidecar_process.h"
#include "shell/single_instance.h"
#include "supervisor/backend_records.h"
#include "supervisor/backend_state.h"
#include "supervisor/console.h"
#include "supervisor/launch.h"
#include "supervisor/port.h"
#include "supervisor/process_tools.h"
#include "supervisor/shutdown.h"
#include "temporary_exports.h"
#include "updater/updater.h"
#include "updater/updater_commands.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace orvanta {

namespace {

// Reports to the log and to stderr, flushes every C stream, then std::_Exit(1), which runs no
// destructors or atexit handlers.
[[noreturn]] void fatal(const std::string& message) {
    spdlog::critical("{}", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

// gdk_pixbuf_new_from_resource gives NULL when the 128×128 icon is missing from the bundle.
shell::GRef<GdkPixbuf> window_icon() {
    const std::string path = std::string(shell::icons_resource_prefix) + "/128x128.png";
    return shell::adopt_gref(gdk_pixbuf_new_from_resource(path.c_str(), nullptr));
}

} // namespace

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to 1 unless it already holds valid UTF-8, so a user's own
// setting wins; run calls this first, before any web view exists.
void prepare_environment() {
    const char* value = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    if (!value || !g_utf8_validate(value, -1, nullptr)) {
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
    }
}

App::App(std::vector<std::string> argv) : m_argv(std::move(argv)) {}

void App::run() {
    prepare_environment();
    init_logging();
    // Either returns as the primary instance or ends the process.
    claim_single_instance();
    // Backend records live under the user's runtime directory, in app_identifier/backends.
    set_backend_records_dir(std::filesystem::path(g_get_user_runtime_dir()) / app_identifier /
                            "backends");
    cleanup_leftover_backends();
    const std::uint16_t port = pick_backend_port();
    backend_state().port = port;
    print_line("Selected backend port: " + std::to_string(port));
    spdlog::info("Selected backend port: {}", port);

    build(port);
    // Blocks in the runtime's loop; the code it returns is handed to exit.
    const int code = m_runtime->run();
    m_runtime->exit(code);
}

void App::claim_single_instance() {
    try {
        m_instance = std::make_unique<shell::SingleInstance>(app_identifier);
    } catch (const std::exception& error) {
        fatal(std::string("error while building the application: ") + error.what());
    }
    // Only the primary listens for raise requests from later launches.
    if (!m_instance->is_secondary()) {
        m_instance->on_raise_requested([this] { raise_main_window(); });
        return;
    }
    // Another launch of this user runs: it shows its window, and nothing else happens here
    // (no sweep, no port, no backend).
    print_line(std::string(product_name) + " is already running: raising its window");
    m_instance->raise_primary();
    std::fflush(nullptr);
    // _Exit skips destructors and atexit handlers, so pending stream output is flushed just
    // before.
    std::_Exit(0);
}

void App::raise_main_window() {
    // A raise request can arrive before build has made the runtime or the window; then nothing
    // happens.
    shell::Window* main = m_runtime ? m_runtime->find_window(main_window_label) : nullptr;
    if (!main) return;
    spdlog::info("Another launch asked for the window: raising it");
    gtk_window_present(main->gtk_window());
}

void App::build(std::uint16_t port) {
    try {
        orvanta_icons_get_resource(); // links the icon bundle in; it registers itself
        g_set_prgname(package_name);
        g_set_application_name(product_name);
        const auto data_dir = app_data_dir();
        if (!data_dir) throw std::runtime_error("no per-user data directory");
        const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / app_identifier;
        // The web view keeps its data under the per-user data directory and its cache under the
        // user cache directory, each in a webview folder.
        m_runtime = std::make_unique<shell::Runtime>(shell::RuntimeConfig{
            orvanta_web_get_resource(), shell::web_resource_prefix, port, m_argv,
            (*data_dir / "webview").string(), (cache_dir / "webview").string()});
        shell::register_shell_services(m_runtime->commands(), *m_runtime,
                                       {product_name, app_version, app_identifier});
        updater::register_updater_commands(
            m_runtime->commands(), std::make_shared<updater::Updater>(app_version),
            [this](const std::string& event, const std::string& payload) {
                // Updater events reach the page as window events with the same name and payload.
                m_runtime->with_window(main_window_label, [event, payload](shell::Window& main) {
                    main.emit(event, payload);
                });
            });
        register_host_commands(m_runtime->commands(), host_command_context());
        m_runtime->set_run_event_handler([this](shell::RunEvent& event) { on_run_event(event); });
        // The new instance would otherwise find this one still registered and only raise it.
        m_runtime->set_before_relaunch([this] { m_instance->release(); });
    } catch (const std::exception& error) {
        // Any exception while building ends the process, so setup only runs on a complete runtime.
        fatal(std::string("error while building the application: ") + error.what());
    }
    setup(port);
}

void App::setup(std::uint16_t port) {
    // The backend starts while the window is being created; the task finds the window by
    // label whenever it needs it. The label is announced first: a backend that is healthy
    // before the window is built would otherwise skip the navigation and leave the window on
    // the splash page for good. Its updates queue up behind the window's creation.
    m_runtime->expect_window(main_window_label);
    // The task holds App through shared_from_this, keeping it alive for as long as the task keeps
    // that pointer.
    spawn_startup_task(shared_from_this(), port);
    create_main_window();
}

void App::create_main_window() {
    try {
        auto icon = window_icon();
        shell::Window& window = m_runtime->create_window({
            .label = main_window_label,
            .title = product_name,
            .width = 1280,
            .height = 800,
            .min_width = 800,
            .min_height = 600,
            .url = std::string(shell::asset_origin) + "/",
            .icon = icon.get(),
        });
        // Link and download handling for the new window.
        attach_window_policies(window);
    } catch (const std::exception& error) {
        fatal(std::string("Failed to create main window: ") + error.what());
    }
}

HostCommandContext App::host_command_context() {
    return {
        backend_state(),
        *this,
        [this] { m_runtime->relaunch(); },
        native_save_dialog([this]() -> GtkWindow* {
            shell::Window* main = m_runtime->find_window(main_window_label);
            return main ? main->gtk_window() : nullptr;
        }),
        backend_exports_root(),
    };
}

void App::attach_window_policies(shell::Window& window) {
    window.set_navigation_handler([](const std::string& url) {
        return handle_navigation(url, [](const std::string& external) {
            if (Status opened = shell::open_with_system_handler(external); !opened) {
                spdlog::debug("{}", opened.error()); // nothing is reported to the page
            }
        });
    });
    window.set_download_handler({
        [](const std::string& url) -> std::optional<std::string> {
            // No destination means the handler returns no path for this download.
            auto destination = download_destination(url);
            if (!destination) return std::nullopt;
            return destination->string();
        },
        [this](const std::string& url, const std::optional<std::string>& path, bool success) {
            std::optional<std::filesystem::path> saved;
            if (path) saved = *path;
            download_finished(url, saved, success, [this](const std::string& text) {
                // The report is dropped once the main window is gone.
                if (!window_exists(main_window_label)) return;
                m_runtime->with_window(main_window_label, [text](shell::Window& main) {
                    // The text goes as a JSON string literal: saved becomes "saved" with its
                    // quotes.
                    main.emit("download-complete", nlohmann::json(text).dump());
                });
            });
        },
    });
}

void App::on_run_event(shell::RunEvent& event) {
    using Kind = shell::RunEvent::Kind;
    BackendState& state = backend_state();
    switch (event.kind()) {
    case Kind::exit_requested: {
        // exchange lets only the first exit or close request run the shutdown; later ones return
        // at once and keep their default action.
        if (state.shutting_down.exchange(true)) return;
        // A relaunch exits with restart_exit_code; its default action is kept so the restart
        // proceeds after the backend stops, while a plain exit is held back and ended with code 0.
        const bool restarting = event.exit_code() == shell::restart_exit_code;
        if (!restarting) event.prevent_default();
        shut_down_gracefully("Exit requested (Cmd+Q), initiating graceful shutdown...");
        // A relaunch goes on once the backend is down; anything else ends here.
        if (!restarting) m_runtime->exit(0);
        return;
    }
    case Kind::window_close_requested:
        if (state.shutting_down.exchange(true)) return;
        // The close is held until the backend is stopped.
        event.prevent_default();
        shut_down_gracefully("Window close requested, initiating graceful shutdown...");
        m_runtime->exit(0);
    case Kind::exit: {
        print_line("Application exiting, final cleanup...");
        // A nonzero pid means a sidecar is still recorded at exit; its whole process tree is
        // killed.
        if (const Pid pid = state.pid.load(); pid != 0) {
            print_line("Sidecar still running at exit, force killing PID: " + std::to_string(pid));
            kill_tree(pid);
        }
        return;
    }
    }
}

void App::shut_down_gracefully(const char* reason_line) {
    print_line(reason_line);
    // The backend is stopped between the two printed lines.
    stop_backend();
    print_line("Shutdown complete, exiting...");
}

std::optional<std::filesystem::path> App::resource_dir() const {
    auto executable = executable_path();
    if (!executable) return std::nullopt;
    // Derived from the executable's location; nullopt when that cannot be determined.
    return shell::resource_dir_for(*executable, package_name);
}

std::optional<std::filesystem::path> App::app_data_dir() const {
    return shell::user_data_dir_for(app_identifier);
}

std::optional<std::filesystem::path> App::executable_path() const {
    return shell::own_executable_path();
}

bool App::window_exists(const std::string& label) const {
    // False before build has created the runtime.
    return m_runtime && m_runtime->window_exists(label);
}

void App::eval(const std::string& label, std::string script) {
    // The window is found by its label; the script is moved into the closure.
    m_runtime->with_window(
        label, [script = std::move(script)](shell::Window& window) { window.eval(script); });
}

void App::navigate(const std::string& label, std::string url) {
    m_runtime->with_window(label,
                           [url = std::move(url)](shell::Window& window) { window.navigate(url); });
}

std::unique_ptr<SidecarChild> App::spawn_sidecar(const std::string& name,
                                                 const std::vector<std::string>& args,
                                                 const EnvList& env,
                                                 std::function<void(SidecarEvent)> on_event,
                                                 std::string& error) {
    // No command can be made without the binary: that leaves `error` empty.
    auto executable = executable_path();
    if (!executable) return nullptr;
    // Sidecars are looked up beside the running executable: a name of agent resolves to agent in
    // the executable's directory.
    auto binary = executable->parent_path() / name;
    std::error_code status_error;
    // The error_code overload reports a failed lookup as false instead of throwing, so a missing
    // and an unreadable path both return nullptr with `error` left empty.
    if (!std::filesystem::is_regular_file(binary, status_error)) {
        spdlog::debug("No external binary at {}", binary.string());
        return nullptr;
    }
    return shell::spawn_sidecar_process(binary, args, env, std::move(on_event), error);
}

} // namespace orvanta
