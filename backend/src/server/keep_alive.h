// libsoup keeps a connection open for its next request only while the server has a
// listening socket of its own; connections we accept ourselves and hand over would each be
// closed after one answer. We give it one nobody can reach.
#pragma once

#include <libsoup/soup.h>

namespace qx::server {

// Lets `server` keep connections alive. Does nothing when it already has a listener; call it
// again after soup_server_disconnect(), which drops them all. Throws std::runtime_error.
void enable_keep_alive(SoupServer* server);

} // namespace qx::server
