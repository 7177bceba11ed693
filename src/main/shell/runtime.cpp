/*
 * Owns the shared web context with the asset scheme registered, the windows keyed by label, the
 * main loop and the quit-signal watch. Every exit goes through request_exit, which first offers an
 * exit_requested event to the handler; an unprevented request either quits the loop, after which
 * run delivers exit, or relaunches. A destroyed window loses its label at once and its Window
 * object on a later idle, and the last one gone requests exit 0. The destructor, exit and relaunch
 * share cleanup, whose steps do nothing more when repeated.
 */
#include "shell/runtime.h"

#include "shell/main_thread.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace orvanta::shell {

namespace {

// On failure read_symlink returns an empty path, so the result is an empty string.
std::string own_executable() {
    std::error_code error;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    // After an update replaced the file the link reads "<path> (deleted)"; the new file is
    // at the same path.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

} // namespace

Runtime::Runtime(RuntimeConfig config)
    : m_config(std::move(config)), m_assets(m_config.assets, m_config.asset_prefix),
      m_bridge_secret(make_bridge_secret()) {
    // GTK must be initialised before any WebKit object is made; a missing display throws before
    // anything else is set up.
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    // Browser storage holds the web UI's preferences: keep it in the application's own
    // directories rather than under whatever program name the toolkit guessed.
    auto data_manager = adopt_gref(webkit_website_data_manager_new(
        "base-data-directory", m_config.web_data_dir.c_str(), "base-cache-directory",
        m_config.web_cache_dir.c_str(), nullptr));
    m_context = adopt_gref(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    m_assets.register_on(m_context.get());
    g_signal_connect(m_context.get(), "download-started", G_CALLBACK(&Runtime::on_download_started),
                     this);
    m_loop.reset(g_main_loop_new(nullptr, FALSE));
    // Signals take the same request_exit path as other exits, so run event handlers can hold them
    // back.
    m_quit_signals = std::make_unique<QuitSignals>([this] { request_exit(0); });
}

Runtime::~Runtime() {
    cleanup();
}

void Runtime::expect_window(const std::string& label) {
    std::lock_guard lock(m_labels_mutex);
    m_labels.insert(label);
}

Window& Runtime::create_window(const WindowConfig& config) {
    WindowServices services{
        m_context.get(),
        m_commands,
        OriginPolicy(m_config.backend_port),
        m_bridge_secret,
        [this](const std::string& label) { return on_close_requested(label); },
        [this](const std::string& label) { on_window_destroyed(label); },
    };
    auto window = std::make_unique<Window>(config, std::move(services));
    Window& created = *window;
    // Creating a window again under an existing label replaces and destroys the old Window.
    m_windows.insert_or_assign(config.label, std::move(window));
    // The label is published only after the Window is stored, so a thread that sees it finds the
    // window once its dispatched work runs.
    std::lock_guard lock(m_labels_mutex);
    m_labels.insert(config.label);
    return created;
}

Window* Runtime::find_window(const std::string& label) {
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

bool Runtime::window_exists(const std::string& label) const {
    std::lock_guard lock(m_labels_mutex);
    return m_labels.contains(label);
}

void Runtime::with_window(const std::string& label, std::function<void(Window&)> work) {
    // label and work are captured by value because this runs later on the main thread; the lookup
    // happens then, so a window closed in between is skipped.
    dispatch_to_main([this, label, work = std::move(work)] {
        if (Window* window = find_window(label)) work(*window);
    });
}

int Runtime::run() {
    g_main_loop_run(m_loop.get());
    // exit is delivered after the loop has ended; its prevented flag is never checked.
    auto event = RunEvent::exit();
    deliver(event);
    return m_exit_code;
}

void Runtime::request_exit(int code) {
    auto event = RunEvent::exit_requested(code);
    deliver(event);
    if (event.prevented()) return;
    // A restart never returns here: relaunch spawns the new instance and ends this process with
    // status 0.
    if (code == restart_exit_code) relaunch();
    m_exit_code = code;
    g_main_loop_quit(m_loop.get());
}

void Runtime::exit(int code) {
    // _exit skips static destructors and atexit handlers, which is why cleanup flushes output
    // first.
    cleanup();
    _exit(code);
}

void Runtime::relaunch() {
    cleanup();
    if (m_before_relaunch) m_before_relaunch();
    std::vector<std::string> args = m_config.argv;
    // With no saved arguments a placeholder is added, since argv[0] is always replaced by the real
    // executable path.
    if (args.empty()) args.emplace_back("orvanta-solution");
    args[0] = own_executable();
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    // g_spawn_async needs a null-terminated argv; the char pointers stay valid because args lives
    // until the call returns.
    argv.push_back(nullptr);
    GError* raw_error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &raw_error)) {
        auto error = adopt_unique(raw_error);
        spdlog::error("Failed to relaunch {}: {}", args[0], error->message);
        spdlog::default_logger()->flush();
    }
    // Whether or not the spawn worked, this instance ends with status 0.
    _exit(0);
}

bool Runtime::on_close_requested(const std::string& label) {
    auto event = RunEvent::window_close_requested(label);
    deliver(event);
    // true means the handler held the close back.
    return event.prevented();
}

void Runtime::on_window_destroyed(const std::string& label) {
    {
        std::lock_guard lock(m_labels_mutex);
        // Erased at once, so window_exists turns false before the Window itself is released.
        m_labels.erase(label);
    }
    // The Window is inside its own destroy signal: release it once the signal is over.
    dispatch_to_main([this, label] {
        m_windows.erase(label);
        // The request to exit can still be held back by the run event handler, leaving the loop
        // running with no windows.
        if (m_windows.empty()) request_exit(0);
    });
}

void Runtime::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    for (auto& [label, window] : static_cast<Runtime*>(self)->m_windows) {
        // Downloads from a view that no window owns are left untouched.
        if (window->web_view() == view) return window->handle_download(download);
    }
}

void Runtime::deliver(RunEvent& event) {
    if (m_on_event) m_on_event(event);
}

void Runtime::cleanup() {
    // Disconnected first so a download signal cannot reach a Runtime being torn down.
    if (m_context) g_signal_handlers_disconnect_by_data(m_context.get(), this);
    // Destroying QuitSignals restores the default signal actions.
    m_quit_signals.reset();
    {
        std::lock_guard lock(m_labels_mutex);
        m_labels.clear();
    }
    // Labels go before windows, so no thread sees a label whose Window is already gone.
    m_windows.clear();
    // fflush(nullptr) flushes every C output stream, needed because exit and relaunch end with
    // _exit.
    std::fflush(nullptr);
    if (auto logger = spdlog::default_logger()) logger->flush();
}

} // namespace orvanta::shell
