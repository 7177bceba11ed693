// Answers a WebSocket upgrade ourselves (instead of libsoup's WebSocket handler) and hands
// the connection over as a WebSocketStream once the 101 answer has been written.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <libsoup/soup.h>

#include "server/websocket_stream.h"

namespace qx::server {

using StreamOpened = std::function<void(std::shared_ptr<WebSocketStream>)>;

// Returns false, with the reason in `error` and the message left unanswered, when the
// request is not a valid WebSocket handshake. No extension or subprotocol is accepted.
bool accept_websocket_upgrade(SoupServerMessage* message, StreamOpened on_open, std::string& error);

} // namespace qx::server
