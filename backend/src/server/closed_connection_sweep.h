// libsoup 3.2 keeps a kept-alive connection open for good once its client has closed it
// while no request was under way: the socket stays in CLOSE-WAIT and its descriptor is
// never given back, so a long-running service would run out of them. This sweep looks at
// the connections handed to libsoup every so often and closes those whose client has gone,
// never one with a request in progress (a client may half-close and still wait for its
// answer) and never one our own code took over (WebSockets, streamed answers).
#pragma once

#include <chrono>
#include <string>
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

    // A connection just handed to libsoup.
    void watch(GSocketConnection* connection);

private:
    struct Watched {
        GObjectPtr<GSocketConnection> connection;
        std::string peer;
    };

    void sweep();
    bool request_in_progress(const std::string& peer) const;

    SoupServer* m_server;
    guint m_timer = 0;
    std::vector<Watched> m_watched;
    // The message of each connection's current request (started, not yet finished), by
    // the peer's address and port.
    std::unordered_map<std::string, SoupServerMessage*> m_current;
};

// Marks a connection our own code has taken over from libsoup: the sweep leaves it alone.
void mark_taken_over(GSocket* socket);

} // namespace qx::server
