// libsoup 3.2 keeps a kept-alive connection open for good once its client has closed it
// while no request was under way: the socket stays in CLOSE-WAIT and its descriptor is
// never given back, so a long-running service would run out of them. This sweep looks at
// the connections handed to libsoup every so often and closes those whose client has gone,
// never one with a request in progress (a client may half-close and still wait for its
// answer) and never one our own code took over (WebSockets, streamed answers).
#pragma once

#include <chrono>
#include <unordered_map>
#include <vector>

#include <libsoup/soup.h>

#include "server/gobject_ptr.h"

namespace qx::server {

class ClosedConnectionSweep {
public:
    ClosedConnectionSweep(SoupServer* server, std::chrono::milliseconds interval);
    ~ClosedConnectionSweep();
    ClosedConnectionSweep(const ClosedConnectionSweep&) = delete;
    ClosedConnectionSweep& operator=(const ClosedConnectionSweep&) = delete;

    // A connection just handed to libsoup, with the client address object libsoup gives its
    // messages (it tells the connection's messages apart without formatting an address).
    void watch(GSocketConnection* connection, GSocketAddress* peer);

private:
    struct Watched {
        GObjectPtr<GSocketConnection> connection;
        GObjectPtr<GSocketAddress> peer; // held, so that no other connection's has its address
    };

    void sweep();
    bool request_in_progress(GSocketAddress* peer) const;

    SoupServer* m_server;
    guint m_timer = 0;
    std::vector<Watched> m_watched;
    // The message of each connection's current request (started, not yet finished), by
    // the connection's client address object.
    std::unordered_map<GSocketAddress*, SoupServerMessage*> m_current;
};

// Marks a connection our own code has taken over from libsoup: the sweep leaves it alone.
void mark_taken_over(GSocket* socket);

} // namespace qx::server
