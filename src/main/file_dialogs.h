// The native save dialog (GtkFileChooserNative: the desktop portal where there is one, GTK's
// own chooser otherwise), shown on the main thread while a worker waits for the answer.
#pragma once

#include "file_commands.h"

#include <gtk/gtk.h>

#include <functional>

namespace orvanta {

// Returns a SaveDialog for worker threads: each call shows a chooser in save mode, transient
// for `parent()` (looked up on the main thread; may be null), asking before overwriting and
// starting in the user's download directory when there is one. Never call it on the main
// thread: it waits for the main loop.
SaveDialog native_save_dialog(std::function<GtkWindow*()> parent);

} // namespace orvanta
