// Accepts the service's TCP connections itself and hands each to libsoup, so the listen
// backlog absorbs bursts of clients and a connection that stays silent is closed. The first
// request head of each connection is read here first: it may be answered without libsoup.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "server/gobject_ptr.h"

namespace qx::server {

class ClosedConnectionSweep;

struct ConnectionLimits {
    int backlog = 1024;
    // A connection on which nothing moves for this long (no request, or a client that
    // stops reading or sending midway) is closed. Streams that stay open on purpose
    // (WebSockets) lift it with keep_open_while_idle().
    std::chrono::seconds idle_timeout{60};
    // The first request head must be complete this long after its first byte.
    std::chrono::seconds head_timeout{20};
};

class ConnectionListener {
public:
    // Gives the libsoup server connections go to; called at the first connection handed on
    // (libsoup is loaded only then).
    using ServerSource = std::function<SoupServer*()>;
    // Answers a connection's first head itself (true: the connection is its to close), or
    // leaves it to libsoup (false).
    using FirstHeadAnswer = std::function<bool(GSocketConnection*, std::string_view head)>;

    ConnectionListener(ServerSource server, ConnectionLimits limits,
                       FirstHeadAnswer answer_first = {});
    ~ConnectionListener();
    ConnectionListener(const ConnectionListener&) = delete;
    ConnectionListener& operator=(const ConnectionListener&) = delete;

    // `where` is "all" (every address, IPv4 and IPv6), "localhost" (127.0.0.1 and ::1)
    // or one address. Throws std::runtime_error when the port cannot be bound.
    void listen(const std::string& where, std::uint16_t port);
    // From now on (also after a later listen()), connections stay open for their next
    // request. Until then each is closed after its answer: setting this up touches the file
    // system, which the first answer after start does not wait for.
    void keep_connections_alive();
    // Stops accepting; connections already handed over stay with libsoup.
    void close();

private:
    void first_head_read(GSocketConnection* connection, std::string head);

    ServerSource m_server;
    ConnectionLimits m_limits;
    FirstHeadAnswer m_answer_first;
    bool m_keep_alive = false;
    std::unique_ptr<ClosedConnectionSweep> m_sweep; // closes what clients left behind
    GObjectPtr<GSocketService> m_service;
    // While listening; heads being read hold it weakly, and find it gone after close().
    std::shared_ptr<ConnectionListener*> m_accepting;
};

// The socket under a connection libsoup handed back (it wraps the one we gave it), if any.
GSocket* socket_of(GIOStream* stream);

// Lifts the idle timeout of a connection taken over for a long-lived stream.
void keep_open_while_idle(GIOStream* stream);

} // namespace qx::server
