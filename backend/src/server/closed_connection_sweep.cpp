#include "server/closed_connection_sweep.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace qx::server {
namespace {

constexpr const char* taken_over_key = "qx-taken-over";

// True when the client has closed its side and libsoup has read everything before that.
bool client_gone(GSocket* socket) {
    char byte;
    ssize_t got = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return true;
    return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

} // namespace

ClosedConnectionSweep::ClosedConnectionSweep(SoupServer* server, std::chrono::milliseconds interval)
    : m_server(server) {
    // libsoup starts the message of a connection's next request as soon as the last one
    // is done, before anything of it has come.
    auto started = +[](SoupServer*, SoupServerMessage* message, gpointer self) {
        static_cast<ClosedConnectionSweep*>(self)
            ->m_current[soup_server_message_get_remote_address(message)] = message;
    };
    auto ended = +[](SoupServer*, SoupServerMessage* message, gpointer self) {
        auto& current = static_cast<ClosedConnectionSweep*>(self)->m_current;
        auto found = current.find(soup_server_message_get_remote_address(message));
        if (found != current.end() && found->second == message) current.erase(found);
    };
    g_signal_connect(server, "request-started", G_CALLBACK(started), this);
    g_signal_connect(server, "request-finished", G_CALLBACK(ended), this);
    g_signal_connect(server, "request-aborted", G_CALLBACK(ended), this);
    m_timer = g_timeout_add(
        static_cast<guint>(interval.count()),
        +[](gpointer self) -> gboolean {
            static_cast<ClosedConnectionSweep*>(self)->sweep();
            return G_SOURCE_CONTINUE;
        },
        this);
}

ClosedConnectionSweep::~ClosedConnectionSweep() {
    g_source_remove(m_timer);
    g_signal_handlers_disconnect_by_data(m_server, this);
}

void ClosedConnectionSweep::watch(GSocketConnection* connection, GSocketAddress* peer) {
    m_watched.push_back({retain(connection), retain(peer)});
}

void ClosedConnectionSweep::sweep() {
    std::erase_if(m_watched, [this](const Watched& watched) {
        GSocket* socket = g_socket_connection_get_socket(watched.connection.get());
        if (g_socket_is_closed(socket) || g_object_get_data(G_OBJECT(socket), taken_over_key)) {
            m_current.erase(watched.peer.get());
            return true;
        }
        if (request_in_progress(watched.peer.get()) || !client_gone(socket)) return false;
        m_current.erase(watched.peer.get());
        g_socket_close(socket, nullptr);
        return true;
    });
}

bool ClosedConnectionSweep::request_in_progress(GSocketAddress* peer) const {
    // A head is read and parsed in one go on this thread, so a request the sweep finds
    // without a method has nothing of it read yet.
    auto found = m_current.find(peer);
    return found != m_current.end() && soup_server_message_get_method(found->second) != nullptr;
}

void mark_taken_over(GSocket* socket) {
    g_object_set_data(G_OBJECT(socket), taken_over_key, GINT_TO_POINTER(1));
}

} // namespace qx::server
