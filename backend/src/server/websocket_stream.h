// A server-side WebSocket connection over a stream taken from libsoup after the upgrade,
// for endpoints that send many small messages. Queued frames are written together, as
// many as the socket takes in one write (libsoup's own connection writes one frame per
// main-loop turn). The owner sees how much is still queued and is told when it has all
// gone out, so it can hold back instead of queueing without bound. Client pings are
// answered, a client close is echoed, and our close waits briefly for the client's.
// Main loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "server/gobject_ptr.h"
#include "server/websocket_frames.h"

namespace qx::server {

class WebSocketStream : public std::enable_shared_from_this<WebSocketStream> {
public:
    // Takes its own reference to `stream` and starts reading the client's frames.
    static std::shared_ptr<WebSocketStream> adopt(GIOStream* stream);
    ~WebSocketStream();
    WebSocketStream(const WebSocketStream&) = delete;
    WebSocketStream& operator=(const WebSocketStream&) = delete;

    // Queues a text frame; nothing is written until `flush`.
    void queue_text(std::string_view text);
    // Writes what is queued, as far as the socket takes it now; the rest follows when the
    // socket is writable again.
    void flush();
    // Bytes queued and not yet taken by the socket.
    std::size_t queued_bytes() const noexcept { return m_out.size() - m_out_sent; }
    // Seconds since the socket last took a byte while something was queued (0 when idle).
    double stalled_seconds() const;

    // Sends a close frame after what is queued; the connection ends when the client
    // answers, or after a short wait.
    void close(std::uint16_t code, std::string_view reason);
    // Ends the connection at once, without a close handshake.
    void abort();

    // Open: neither side has started closing.
    bool is_open() const noexcept { return !m_close_sent && !m_close_received && !m_ended; }

    // Called once everything queued has been written.
    void on_drained(std::function<void()> handler) { m_on_drained = std::move(handler); }
    // Called once when the connection has ended, for whatever reason.
    void on_closed(std::function<void()> handler) { m_on_closed = std::move(handler); }
    // Called with each complete text message of the client (valid UTF-8, at most 64 KiB);
    // without a handler they are ignored.
    void on_text(std::function<void(std::string)> handler) { m_on_text = std::move(handler); }

private:
    explicit WebSocketStream(GIOStream* stream);
    void start_reading();
    void read_available();
    void handle_frames();
    void write_available();
    void watch_writable();
    void end();

    GObjectPtr<GIOStream> m_stream;
    GPollableInputStream* m_input = nullptr;   // owned by m_stream
    GPollableOutputStream* m_output = nullptr; // owned by m_stream
    GSource* m_read_source = nullptr;
    GSource* m_write_source = nullptr;
    unsigned m_close_timer = 0;
    std::string m_in;
    websocket::FrameSequence m_sequence;
    std::string m_out;
    std::size_t m_out_sent = 0;
    std::int64_t m_waiting_since = 0; // monotonic µs of the last write progress, 0 = idle
    bool m_close_sent = false;
    bool m_close_received = false;
    bool m_ended = false;
    bool m_draining = false; // inside the drained handler
    std::function<void()> m_on_drained;
    std::function<void()> m_on_closed;
    std::function<void(std::string)> m_on_text;
};

} // namespace qx::server
