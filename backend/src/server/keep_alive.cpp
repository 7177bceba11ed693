/*
 * Gives a SoupServer a listener of its own that no client can reach. A Unix socket is bound inside
 * a fresh temporary directory and set listening, then its path and the directory are removed.
 * Every failure throws std::runtime_error carrying the GLib message.
 */
#include "server/keep_alive.h"

#include <glib/gstdio.h>

#include <stdexcept>
#include <string>

#include "server/gobject_ptr.h"

namespace qx::server {
namespace {

[[noreturn]] void fail(GError* raw) {
    GErrorPtr error(raw);
    // A null error gives "unknown error".
    throw std::runtime_error(std::string("cannot enable keep-alive: ") +
                             (error ? error->message : "unknown error"));
}

// A listening Unix socket whose name is gone: it can never be connected to, so libsoup
// never accepts a connection on it.
GObjectPtr<GSocket> unreachable_listener() {
    GError* raw = nullptr;
    GCharPtr dir(g_dir_make_tmp("quorvex-XXXXXX", &raw));
    if (!dir) fail(raw);
    std::string path = std::string(dir.get()) + "/listener";
    auto socket = adopt(
        g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &raw));
    auto address = adopt(g_unix_socket_address_new(path.c_str()));
    bool ok = socket && g_socket_bind(socket.get(), address.get(), FALSE, &raw) &&
              g_socket_listen(socket.get(), &raw);
    // The path and directory are removed whether or not bind and listen succeeded; a listening
    // socket stays open after its name is gone.
    g_unlink(path.c_str());
    g_rmdir(dir.get());
    // The && chain stops at the first failing step, so raw holds that step's error.
    if (!ok) fail(raw);
    return socket;
}

} // namespace

void enable_keep_alive(SoupServer* server) {
    GSList* listeners = soup_server_get_listeners(server);
    // Only whether the list is empty matters, so it is freed at once.
    bool has_one = listeners != nullptr;
    g_slist_free(listeners);
    if (has_one) return;
    auto socket = unreachable_listener();
    GError* raw = nullptr;
    if (!soup_server_listen_socket(server, socket.get(), SoupServerListenOptions(0), &raw))
        fail(raw);
}

} // namespace qx::server
