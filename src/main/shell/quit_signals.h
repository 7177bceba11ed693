// The signals that ask the application to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT), turned into
// a call on the main loop so that they take the same graceful path as the window's close.
#pragma once

#include "supervisor/unique_fd.h"

#include <glib.h>

#include <functional>

namespace orvanta::shell {

class QuitSignals {
public:
    // `on_quit` runs on the main loop, once per signal received. One instance at a time.
    explicit QuitSignals(std::function<void()> on_quit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

    std::function<void()> m_on_quit;
    UniqueFd m_read_end;
    UniqueFd m_write_end;
    guint m_source = 0;
};

} // namespace orvanta::shell
