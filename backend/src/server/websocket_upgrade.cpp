/*
 * Checks that an HTTP request is a WebSocket handshake and answers it with libsoup's 101 response.
 * Once that answer has been written, it steals the connection and hands it to the caller's
 * callback as a WebSocketStream. The callback lives on the heap, owned by the signal connection,
 * and is freed by its destroy notify.
 */
#include "server/websocket_upgrade.h"

#include <spdlog/spdlog.h>

#include "security/redact.h"
#include "server/connection_listener.h"
#include "server/gobject_ptr.h"

namespace qx::server {

bool accept_websocket_upgrade(SoupServerMessage* message, StreamOpened on_open,
                              std::string& error) {
    GError* raw = nullptr;
    if (!soup_websocket_server_check_handshake(message, nullptr, nullptr, nullptr, &raw)) {
        GErrorPtr failure(raw);
        error = failure ? failure->message : "Not a WebSocket handshake";
        return false;
    }
    // The null origin, protocols and extensions mean no subprotocol or extension is negotiated.
    soup_websocket_server_process_handshake(message, nullptr, nullptr, nullptr, nullptr);
    auto opened = std::make_unique<StreamOpened>(std::move(on_open));
    // The connection can be taken only once the 101 answer is out.
    g_signal_connect_data(
        message, "wrote-informational", G_CALLBACK(+[](SoupServerMessage* upgraded, gpointer data) {
            // Keeps the message alive while its connection is taken.
            auto keep = retain(upgraded);
            GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(upgraded));
            // When libsoup hands over no stream, there is nothing to wrap.
            if (!stream) return;
            keep_open_while_idle(stream.get());
            // No exception may leave a GLib callback: a stream we cannot use is closed.
            try {
                (*static_cast<StreamOpened*>(data))(WebSocketStream::adopt(stream.get()));
            } catch (const std::exception& failure) {
                spdlog::warn("WebSocket connection dropped: {}",
                             security::redact_text(failure.what()));
                // The stream is closed here so the client sees the connection end.
                g_io_stream_close(stream.get(), nullptr, nullptr);
            }
        }),
        opened.release(),
        [](gpointer data, GClosure*) {
            // The temporary unique_ptr deletes the callback when the signal connection is
            // destroyed.
            std::unique_ptr<StreamOpened>(static_cast<StreamOpened*>(data));
        },
        G_CONNECT_DEFAULT);
    return true;
}

} // namespace qx::server
