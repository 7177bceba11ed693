// Calls a handler on the main loop when the server has gone quiet: no new request for a
// while after the last one (or after the watch began), and not sooner than a least interval
// after the last call. Work that should not slow requests down, but is worth doing once
// they have passed, waits for it.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>

namespace qx::server {

class QuietWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Main loop. The watch begins at once, as if a request had just come.
    QuietWatch(std::chrono::milliseconds quiet_for, std::chrono::milliseconds least_interval,
               std::function<void()> on_quiet);
    ~QuietWatch();
    QuietWatch(const QuietWatch&) = delete;
    QuietWatch& operator=(const QuietWatch&) = delete;

    // Main loop. A request came: the next quiet moment is after it.
    void activity();

private:
    Clock::time_point due() const;
    void arm(Clock::time_point when);
    static gboolean on_timer(gpointer self);

    std::chrono::milliseconds m_quiet_for;
    std::chrono::milliseconds m_least_interval;
    std::function<void()> m_on_quiet;
    Clock::time_point m_last_activity;
    std::optional<Clock::time_point> m_last_call;
    guint m_timer = 0; // armed exactly while a request since the last call awaits its pause
};

} // namespace qx::server
