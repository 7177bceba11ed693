// One instance per user session: the first launch registers the application's name on the
// session bus; a later launch asks that instance to raise its window and does nothing else.
// Without a session bus every launch runs on its own.
#pragma once

#include "shell/gobject_ptr.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace orvanta::shell {

class SingleInstance {
public:
    // Opens the display (throws when it cannot) and registers `application_id`.
    explicit SingleInstance(const std::string& application_id);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another instance already runs.
    bool is_secondary() const;
    // Secondary only: asks the running instance to raise its window; returns once delivered.
    void raise_primary();
    // Primary only: `raise` runs on the main loop whenever a later launch asks.
    void on_raise_requested(std::function<void()> raise);
    // Primary only: gives the name up at once (before a relaunch), so the next launch is
    // the primary.
    void release();

private:
    static void on_activate(GApplication* application, gpointer self);

    std::string m_id;
    GRef<GtkApplication> m_application;
    std::function<void()> m_raise;
};

} // namespace orvanta::shell
