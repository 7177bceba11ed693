#include "server/connection_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "server/closed_connection_sweep.h"
#include "server/head_peek.h"
#include "server/keep_alive.h"

namespace qx::server {
namespace {

void add_address(GSocketListener* listener, const char* text, std::uint16_t port) {
    auto address = adopt(g_inet_socket_address_new_from_string(text, port));
    if (!address) throw std::runtime_error(std::string("invalid address ") + text);
    GError* raw = nullptr;
    bool ok = g_socket_listener_add_address(listener, address.get(), G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, &raw);
    GErrorPtr error(raw);
    if (!ok) throw std::runtime_error(error->message);
}

// An answer's body goes out right after its head. Without this, Nagle's algorithm holds it
// back until the client acknowledges the head, which on a kept-alive connection the client
// delays by ~40 ms. (libsoup sets this on sockets it accepts itself; these are ours.)
void send_without_delay(GSocket* socket) {
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
}

// The client's address as libsoup keeps it for the connection's messages; null when
// libsoup refused the connection.
GObjectPtr<GSocketAddress> accept_into(SoupServer* server, GIOStream* stream) {
    auto* connection = G_SOCKET_CONNECTION(stream);
    auto local = adopt(g_socket_connection_get_local_address(connection, nullptr));
    auto remote = adopt(g_socket_connection_get_remote_address(connection, nullptr));
    GError* raw = nullptr;
    if (!soup_server_accept_iostream(server, stream, local.get(), remote.get(), &raw)) {
        GErrorPtr error(raw);
        spdlog::warn("connection refused: {}", error ? error->message : "unknown");
        return {};
    }
    return remote;
}

} // namespace

ConnectionListener::ConnectionListener(ServerSource server, ConnectionLimits limits,
                                       FirstHeadAnswer answer_first)
    : m_server(std::move(server)), m_limits(limits), m_answer_first(std::move(answer_first)) {}

ConnectionListener::~ConnectionListener() {
    close();
}

void ConnectionListener::listen(const std::string& where, std::uint16_t port) {
    close();
    m_service = adopt(g_socket_service_new());
    m_accepting = std::make_shared<ConnectionListener*>(this);
    auto* listener = G_SOCKET_LISTENER(m_service.get());
    g_socket_listener_set_backlog(listener, m_limits.backlog);
    if (where == "all") {
        GError* raw = nullptr;
        bool ok = g_socket_listener_add_inet_port(listener, port, nullptr, &raw);
        GErrorPtr error(raw);
        if (!ok) throw std::runtime_error(error->message);
    } else if (where == "localhost") {
        add_address(listener, "127.0.0.1", port);
        try {
            add_address(listener, "::1", port);
        } catch (const std::runtime_error& error) {
            spdlog::debug("no IPv6 loopback: {}", error.what()); // machines without IPv6
        }
    } else {
        add_address(listener, where.c_str(), port);
    }
    g_signal_connect(
        m_service.get(), "incoming",
        G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                       gpointer self) -> gboolean {
            auto* me = static_cast<ConnectionListener*>(self);
            GSocket* socket = g_socket_connection_get_socket(connection);
            g_socket_set_timeout(socket, static_cast<guint>(me->m_limits.idle_timeout.count()));
            send_without_delay(socket);
            // A head completing after close() finds no listener to go to and is closed.
            std::weak_ptr<ConnectionListener*> listening = me->m_accepting;
            peek_request_head(connection, me->m_limits.head_timeout,
                              [listening](GSocketConnection* accepted, std::string head) {
                                  if (auto alive = listening.lock())
                                      (*alive)->first_head_read(accepted, std::move(head));
                                  else
                                      g_io_stream_close(G_IO_STREAM(accepted), nullptr, nullptr);
                              });
            return TRUE;
        }),
        this);
    g_socket_service_start(m_service.get());
    // After binding: while the listener moves, nothing listens until the bind, and setting
    // this up takes file-system work.
    if (m_keep_alive) keep_connections_alive();
}

void ConnectionListener::first_head_read(GSocketConnection* connection, std::string head) {
    if (m_answer_first && m_answer_first(connection, head)) return;
    SoupServer* server = m_server();
    // Before the first connection: libsoup starts its first request while accepting it.
    if (!m_sweep)
        // A closed connection is noticed well within the time a silent one is given.
        m_sweep = std::make_unique<ClosedConnectionSweep>(
            server, std::clamp<std::chrono::milliseconds>(m_limits.idle_timeout / 4,
                                                          std::chrono::milliseconds(250),
                                                          std::chrono::seconds(5)));
    auto stream = rejoin_head(connection, std::move(head));
    if (auto remote = accept_into(server, stream.get())) m_sweep->watch(connection, remote.get());
}

void ConnectionListener::keep_connections_alive() {
    m_keep_alive = true;
    try {
        enable_keep_alive(m_server());
    } catch (const std::runtime_error& error) {
        // Still a working service, only slower for clients that reuse connections.
        spdlog::warn("connections will be closed after each answer: {}", error.what());
    }
}

void ConnectionListener::close() {
    if (!m_service) return;
    g_socket_service_stop(m_service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    g_signal_handlers_disconnect_by_data(m_service.get(), this);
    m_service.reset();
    m_accepting.reset();
}

GSocket* socket_of(GIOStream* stream) {
    // libsoup hands back its own wrapper of the connection we gave it.
    while (stream && !G_IS_SOCKET_CONNECTION(stream)) {
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(stream), "base-iostream"))
            return nullptr;
        GIOStream* base = nullptr;
        g_object_get(stream, "base-iostream", &base, nullptr);
        // The wrapper keeps its base alive; no reference of our own is needed.
        if (base) g_object_unref(base);
        stream = base;
    }
    return stream ? g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)) : nullptr;
}

void keep_open_while_idle(GIOStream* stream) {
    if (GSocket* socket = socket_of(stream)) {
        g_socket_set_timeout(socket, 0);
        mark_taken_over(socket);
    }
}

} // namespace qx::server
