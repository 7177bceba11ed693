// The webview-window runtime: the web context with the asset scheme, the command registry,
// the windows by label, the run loop and its events, exit and relaunch.
#pragma once

#include "shell/asset_scheme.h"
#include "shell/command_registry.h"
#include "shell/quit_signals.h"
#include "shell/run_events.h"
#include "shell/window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvanta::shell {

struct RuntimeConfig {
    GResource* assets;             // the web UI
    std::string asset_prefix;      // its files' resource path prefix
    std::uint16_t backend_port;    // the one backend origin the bridge answers
    std::vector<std::string> argv; // for relaunching with the same arguments
    std::string web_data_dir;      // cookies and browser storage persist here
    std::string web_cache_dir;
};

class Runtime {
public:
    explicit Runtime(RuntimeConfig config);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    CommandRegistry& commands() { return m_commands; }
    void set_run_event_handler(RunEventHandler handler) { m_on_event = std::move(handler); }

    // Main thread only. From expect_window on, the label counts as existing for other
    // threads: work they dispatch to it runs after the main thread has created it.
    void expect_window(const std::string& label);
    Window& create_window(const WindowConfig& config);
    Window* find_window(const std::string& label);

    // Any thread; window work is dispatched to the main thread and skipped when the window
    // is gone by then.
    bool window_exists(const std::string& label) const;
    void with_window(const std::string& label, std::function<void(Window&)> work);

    // Runs the loop until it ends, then delivers `exit`. Returns the exit code.
    int run();
    // Main thread: an exit request that run events may hold back. Not held back, it ends
    // the loop, or relaunches for restart_exit_code.
    void request_exit(int code);
    // Pre-exit cleanup (windows and handlers released, output flushed), then ends the
    // process at once; tasks still running are not waited for.
    [[noreturn]] void exit(int code);
    // Starts a new instance with the same arguments, then exits.
    [[noreturn]] void relaunch();
    // Runs just before a relaunch starts the new instance (which must not find this one).
    void set_before_relaunch(std::function<void()> work) { m_before_relaunch = std::move(work); }

private:
    bool on_close_requested(const std::string& label);
    void on_window_destroyed(const std::string& label);
    void deliver(RunEvent& event);
    static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                    gpointer self);
    void cleanup();

    RuntimeConfig m_config;
    GRef<WebKitWebContext> m_context;
    AssetScheme m_assets;
    CommandRegistry m_commands;
    std::string m_bridge_secret;
    RunEventHandler m_on_event;
    std::function<void()> m_before_relaunch;
    std::map<std::string, std::unique_ptr<Window>> m_windows;
    mutable std::mutex m_labels_mutex;
    std::set<std::string> m_labels; // readable from any thread
    GUnique<GMainLoop> m_loop;
    int m_exit_code = 0;
    std::unique_ptr<QuitSignals> m_quit_signals;
};

} // namespace orvanta::shell
