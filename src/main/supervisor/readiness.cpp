#include "supervisor/readiness.h"

#include "supervisor/launch.h"
#include "supervisor/splash.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvanta {

namespace {

constexpr auto probe_interval = std::chrono::milliseconds(500);
constexpr auto listen_wait_limit = std::chrono::milliseconds(500);
constexpr auto listen_poll_interval = std::chrono::milliseconds(20);

// The window may not exist yet (or any more): splash changes are skipped then.
void run_in_main_window(AppHandle& app, const std::vector<std::string>& scripts) {
    if (scripts.empty() || !app.window_exists(main_window_label)) return;
    for (const auto& script : scripts)
        app.eval(main_window_label, script);
}

// A freshly spawned backend is rarely listening yet. Probing at once would fail and cost a
// whole probe interval; waiting briefly for the port costs only what the backend needs.
void wait_until_listening(std::uint16_t port) {
    const auto give_up = std::chrono::steady_clock::now() + listen_wait_limit;
    while (!accepts_connection(port, listen_poll_interval)) {
        if (std::chrono::steady_clock::now() >= give_up) return;
        std::this_thread::sleep_for(listen_poll_interval);
    }
}

} // namespace

Readiness wait_for_health(AppHandle& app, std::uint16_t port,
                          const std::function<bool()>& cancelled) {
    const auto give_up = std::chrono::steady_clock::now() + health_wait_limit;
    const auto time_left = [give_up] {
        return std::chrono::ceil<std::chrono::milliseconds>(give_up -
                                                            std::chrono::steady_clock::now());
    };
    wait_until_listening(port);
    for (int probe = 1; probe <= health_probe_limit; ++probe) {
        if (cancelled()) return Readiness::cancelled;
        if (time_left().count() <= 0) return Readiness::timed_out;
        if (probe_health(port, std::min(health_probe_time_limit, time_left()))) {
            spdlog::info("Backend is ready (attempt {})", probe);
            run_in_main_window(app, {splash_ready_script()});
            return Readiness::ready;
        }
        if (probe % 10 == 0) {
            spdlog::info("Waiting for backend to start... (attempt {}/{})", probe,
                         health_probe_limit);
        }
        run_in_main_window(app, splash_scripts_after_failed_probe(probe));
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(probe_interval, time_left()));
    }
    return Readiness::timed_out;
}

} // namespace orvanta
