// Accepts the service's TCP connections itself and hands each to libsoup, so the listen
// backlog absorbs bursts of clients and a connection that stays silent is closed.
#pragma once

#include <chrono>
#include <memory>
#include <string>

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
    ConnectionListener(SoupServer* server, ConnectionLimits limits);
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
    SoupServer* m_server;
    ConnectionLimits m_limits;
    bool m_keep_alive = false;
    std::shared_ptr<ClosedConnectionSweep> m_sweep; // closes what clients left behind
    GObjectPtr<GSocketService> m_service;
    std::shared_ptr<SoupServer> m_accepting; // while listening; heads being read hold it weakly
};

// The socket under a connection libsoup handed back (it wraps the one we gave it), if any.
GSocket* socket_of(GIOStream* stream);

// Lifts the idle timeout of a connection taken over for a long-lived stream.
void keep_open_while_idle(GIOStream* stream);

} // namespace qx::server
