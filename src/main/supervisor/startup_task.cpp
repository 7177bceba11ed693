/*
 * Starts the backend once at launch on a detached thread, then either sends the main window to the
 * backend's URL or shows the failure splash. In both outcomes the window work is skipped when the
 * main window does not exist.
 */
#include "supervisor/launch.h"

#include "supervisor/splash.h"

#include <spdlog/spdlog.h>

#include <thread>

namespace orvanta {

void run_startup_task(AppHandle& app, std::uint16_t port) {
    Status started = start_backend(app, port);
    if (started) {
        spdlog::info("Sidecar ready on port {}", port);
        if (!app.window_exists(main_window_label)) return;
        std::string url = backend_url(port);
        spdlog::info("Navigating to backend: {}", url);
        app.navigate(main_window_label, url);
        return;
    }
    spdlog::error("Failed to start sidecar: {}", started.error());
    if (!app.window_exists(main_window_label)) return;
    for (const auto& script : splash_failure_scripts())
        app.eval(main_window_label, script);
}

void spawn_startup_task(std::shared_ptr<AppHandle> app, std::uint16_t port) {
    // The thread holds a share of the AppHandle, so the handle stays alive while the blocking
    // start runs.
    std::thread([app = std::move(app), port] { run_startup_task(*app, port); }).detach();
}

} // namespace orvanta
