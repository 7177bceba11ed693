// Reads the first request head of a new connection before libsoup sees it. libsoup drops a
// connection whose head passes its own limit (64 KiB) without a word; we answer such a
// head with 414 or 431 and a {detail} instead. A head that fits is handed to libsoup with
// the bytes already read put back in front of the connection's stream.
//
// Only the first head of a connection is looked at: later heads on a kept-alive
// connection are read by libsoup alone, and one past its limit still ends that connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "server/gobject_ptr.h"

namespace qx::server {

// Largest first head handed on (kept under libsoup's limit, terminating blank line included).
inline constexpr std::size_t max_first_head_bytes = 56 * 1024;

// Reads asynchronously. A head not complete within `head_timeout` of its first byte, or a
// connection that fails or ends before sending any, is closed. `on_head` gets the
// connection and its first head, no longer in the connection's stream (see rejoin_head).
void peek_request_head(GSocketConnection* connection, std::chrono::seconds head_timeout,
                       std::function<void(GSocketConnection*, std::string head)> on_head);

// The connection again with its reads starting with `head`: still a socket connection, so
// addresses and the socket stay reachable from it.
GObjectPtr<GIOStream> rejoin_head(GSocketConnection* connection, std::string head);

} // namespace qx::server
