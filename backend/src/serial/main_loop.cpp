/*
 * Hands a callable to GLib's default main context, which runs it once, and the heap copy of it is
 * deleted by the destroy notify.
 */
#include "serial/main_loop.h"

#include <memory>

#include <glib.h>

namespace qx::serial {

void post_to_main_loop(std::function<void()> work) {
    using Work = std::function<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

} // namespace qx::serial
