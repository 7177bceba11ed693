#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace orvanta::shell {

namespace {

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void dispatch_to_main(std::function<void()> work) {
    // The heap copy travels with its destroy-notify, so GLib owns it from here on.
    auto* heap_work = std::make_unique<std::function<void()>>(std::move(work)).release();
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, heap_work, destroy_work);
}

} // namespace orvanta::shell
