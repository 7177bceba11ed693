/*
 * Runs the work on its own jthread, turns any exception into a failure text and posts a Report to
 * the default GLib main context, so that done runs on the main loop. The destructor clears the
 * shared alive flag before joining, so a report delivered afterwards is dropped.
 */
#include "app/background_open.h"

#include <glib.h>

namespace qx::app {

struct BackgroundOpen::Report {
    std::shared_ptr<std::atomic<bool>> alive;
    Done done;
    std::optional<std::string> failure;
};

BackgroundOpen::BackgroundOpen(std::function<void()> work, Done done) {
    m_thread =
        std::jthread([alive = m_alive, work = std::move(work), done = std::move(done)]() mutable {
            auto report = std::make_unique<Report>(Report{alive, std::move(done), std::nullopt});
            try {
                work();
            } catch (const std::exception& error) {
                report->failure = error.what();
            } catch (...) {
                report->failure = "unknown error";
            }
            // release hands the Report to GLib, and the destroy notifier given last frees it once
            // the source is gone, whether or not the callback ran.
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_HIGH,
                [](gpointer data) -> gboolean {
                    auto* report = static_cast<Report*>(data);
                    if (report->alive->load()) report->done(std::move(report->failure));
                    return G_SOURCE_REMOVE;
                },
                report.release(),
                [](gpointer data) { std::unique_ptr<Report>(static_cast<Report*>(data)); });
        });
}

BackgroundOpen::~BackgroundOpen() {
    *m_alive = false;
    if (m_thread.joinable()) m_thread.join();
}

} // namespace qx::app
