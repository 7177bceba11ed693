/*
 * Runs one server-side WebSocket connection on the GLib main loop. A read source appends incoming
 * bytes to m_in, and handle_frames parses client frames from it: it answers pings, echoes a close,
 * or passes a completed text message to the on_text handler. Outgoing frames collect in m_out, and
 * write_available pushes them through write_queue, arming a writable source when the socket
 * blocks. The close handshake is tracked by m_close_sent and m_close_received, and a timer ends
 * the connection if the client never answers. end() removes the sources and the timer, closes the
 * stream, runs on_closed once and drops the other handlers. Callbacks take a shared_ptr to self
 * first, because handlers may release the owner's reference.
 */
#include "server/websocket_stream.h"

#include <stdexcept>
#include <utility>

#include "server/pollable_sides.h"
#include "server/websocket_frames.h"

namespace qx::server {
namespace {

// Clients send pings, close frames and small command messages; anything larger is refused.
constexpr std::size_t kMaxClientPayload = 64 * 1024;
// How long our close waits for the client's answer before the connection is dropped.
constexpr unsigned kCloseWaitSeconds = 3;

} // namespace

// Reading starts only after the shared_ptr exists, because read_available calls shared_from_this,
// which needs an owning shared_ptr.
std::shared_ptr<WebSocketStream> WebSocketStream::adopt(GIOStream* stream) {
    std::shared_ptr<WebSocketStream> connection(new WebSocketStream(stream));
    connection->start_reading();
    return connection;
}

WebSocketStream::WebSocketStream(GIOStream* stream)
    : m_stream(retain(stream)), m_sequence(kMaxClientPayload) {
    const auto sides = pollable_sides(stream, "WebSocket stream");
    m_input = sides.input;
    m_output = sides.output;
}

// After end() both sources are null, the timer is 0 and m_ended is set, so these steps matter only
// when the object dies without end() having run.
WebSocketStream::~WebSocketStream() {
    destroy_source(m_read_source);
    destroy_source(m_write_source);
    if (m_close_timer) g_source_remove(m_close_timer);
    if (!m_ended) g_io_stream_close(m_stream.get(), nullptr, nullptr);
}

void WebSocketStream::start_reading() {
    m_read_source = g_pollable_input_stream_create_source(m_input, nullptr);
    // The source gets a raw `this` and returns G_SOURCE_CONTINUE, so it must be destroyed before
    // the object goes away; end() and the destructor both do that.
    g_source_set_callback(m_read_source, G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                              static_cast<WebSocketStream*>(data)->read_available();
                              return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    g_source_attach(m_read_source, nullptr);
}

void WebSocketStream::read_available() {
    auto keep = shared_from_this(); // handlers below may drop the owner's reference
    char buffer[16384];
    // Drains everything readable now and stops as soon as end() has run, including when it runs
    // from inside handle_frames.
    while (!m_ended) {
        GError* raw = nullptr;
        gssize count =
            g_pollable_input_stream_read_nonblocking(m_input, buffer, sizeof buffer, nullptr, &raw);
        GErrorPtr error(raw);
        if (count > 0) {
            // Frames may span reads, so m_in keeps partial bytes until a later read completes
            // them.
            m_in.append(buffer, static_cast<std::size_t>(count));
            handle_frames();
            continue;
        }
        // Would-block means nothing more is readable now; the read source fires again when data
        // arrives.
        if (count < 0 && would_block(error)) return;
        // A zero-byte read (end of stream) and every other read error both end up here.
        end(); // the client went away
    }
}

void WebSocketStream::handle_frames() {
    using namespace websocket;
    ParseError error = ParseError::none;
    while (!m_ended) {
        auto frame = take_client_frame(m_in, kMaxClientPayload, error);
        // A missing frame ends the loop; `error` then tells an incomplete buffer (none) from a bad
        // frame.
        if (!frame) break;
        if (auto violation = m_sequence.check(*frame)) {
            // When the offending frame was itself a close, close() can end at once if nothing is
            // queued, instead of waiting for the timer.
            if (frame->opcode == Opcode::close) m_close_received = true;
            // Nothing more from a broken stream is parsed.
            m_in.clear();
            close(violation->code, violation->reason);
            return;
        }
        // The completed text is taken on every frame, so a message is discarded when there is no
        // handler or our close has already gone out.
        if (auto text = m_sequence.take_completed_text(); text && m_on_text && !m_close_sent) {
            m_on_text(std::move(*text));
        } else if (frame->opcode == Opcode::ping && !m_close_sent) {
            append_frame(m_out, Opcode::pong, frame->payload);
            flush();
        } else if (frame->opcode == Opcode::close) {
            m_close_received = true;
            if (!m_close_sent) {
                // Echo the client's code, as the close handshake asks.
                auto [code, reason] = close_details(frame->payload);
                // 1005 means the close frame carried no status code, and that code must not be
                // sent on the wire, so an empty close frame is echoed; the reason is never echoed.
                if (code == 1005)
                    append_frame(m_out, Opcode::close, {});
                else
                    append_close(m_out, code, "");
                m_close_sent = true;
            }
            m_in.clear();
            // With nothing queued the handshake is complete. Otherwise write_available ends the
            // connection once the queue drains, because both close flags are now set.
            if (queued_bytes() == 0)
                end();
            else
                flush();
            return;
        }
    }
    // A parse failure closes with the code that violation_for maps it to.
    if (error == ParseError::none) return;
    m_in.clear();
    auto violation = violation_for(error);
    close(violation.code, violation.reason);
}

void WebSocketStream::queue_text(std::string_view text) {
    // Text queued after our close or after the end is silently dropped.
    if (m_ended || m_close_sent) return;
    // The stall clock starts when text lands on an empty queue. For example, text queued at 10.0 s
    // that the socket never takes gives stalled_seconds() 2.5 at 12.5 s.
    if (queued_bytes() == 0) m_waiting_since = g_get_monotonic_time();
    websocket::append_frame(m_out, websocket::Opcode::text, text);
}

double WebSocketStream::stalled_seconds() const {
    // write_queue moves m_waiting_since forward as the socket takes bytes.
    if (queued_bytes() == 0 || m_waiting_since == 0) return 0;
    return double(g_get_monotonic_time() - m_waiting_since) / G_USEC_PER_SEC;
}

void WebSocketStream::flush() {
    // An armed write source writes when the socket is ready. Inside on_drained, the loop in
    // write_available writes once the handler returns.
    if (m_ended || m_write_source || m_draining) return;
    write_available();
}

void WebSocketStream::write_available() {
    auto keep = shared_from_this();
    while (!m_ended) {
        // write_queue advances m_out_sent by what the socket took.
        switch (write_queue(m_output, m_out, m_out_sent, m_waiting_since)) {
        case QueueWrite::blocked:
            return watch_writable();
        case QueueWrite::failed:
            return end();
        case QueueWrite::drained:
            break;
        }
        // Both sides have closed and our close frame is out, so the handshake is done.
        if (m_close_sent && m_close_received) {
            end();
            return;
        }
        // Once our close is queued, nothing more is asked from the owner.
        if (m_close_sent || !m_on_drained) return;
        // The owner refills the queue; loop instead of recursing through flush().
        m_draining = true;
        m_on_drained();
        m_draining = false;
        // When the handler queued nothing, the loop is done; otherwise the next pass writes what
        // it added.
        if (queued_bytes() == 0) return;
    }
}

void WebSocketStream::watch_writable() {
    // Only one writable source exists at a time.
    if (m_write_source) return;
    m_write_source = g_pollable_output_stream_create_source(m_output, nullptr);
    g_source_set_callback(m_write_source, G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                              auto* self = static_cast<WebSocketStream*>(data);
                              // The pointer is cleared before writing so that write_available can
                              // arm a fresh source if the socket blocks again; G_SOURCE_REMOVE
                              // detaches this one.
                              g_source_unref(std::exchange(self->m_write_source, nullptr));
                              self->write_available();
                              return G_SOURCE_REMOVE;
                          }),
                          this, nullptr);
    g_source_attach(m_write_source, nullptr);
}

void WebSocketStream::close(std::uint16_t code, std::string_view reason) {
    // Only the first close counts; later calls do nothing.
    if (m_ended || m_close_sent) return;
    websocket::append_close(m_out, code, reason);
    m_close_sent = true;
    // The timer ends the connection after 3 seconds whether or not the client answered.
    m_close_timer = g_timeout_add_seconds(
        kCloseWaitSeconds,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<WebSocketStream*>(data);
            self->m_close_timer = 0;
            // end() runs on_closed, which may drop the last outside reference.
            auto keep = self->shared_from_this();
            self->end();
            return G_SOURCE_REMOVE;
        },
        this);
    // The client had already closed and nothing is left to send, so there is nothing to wait for.
    if (queued_bytes() == 0 && m_close_received) {
        auto keep = shared_from_this();
        end();
        return;
    }
    flush(); // inside the drained handler, its loop writes the frame
}

void WebSocketStream::abort() {
    // on_closed may release the owner's reference while end() is still running.
    auto keep = shared_from_this();
    end();
}

void WebSocketStream::end() {
    if (m_ended) return;
    // Set first so that re-entrant calls from the handlers below return at once.
    m_ended = true;
    // g_source_destroy detaches the source from the main context; the unref drops the reference
    // taken at creation.
    for (GSource** source : {&m_read_source, &m_write_source}) {
        if (!*source) continue;
        g_source_destroy(*source);
        g_source_unref(std::exchange(*source, nullptr));
    }
    if (m_close_timer) g_source_remove(std::exchange(m_close_timer, 0u));
    g_io_stream_close(m_stream.get(), nullptr, nullptr);
    // The handler is moved out, so it runs only once even if it re-enters.
    if (auto handler = std::move(m_on_closed)) handler();
    // Clearing the handlers releases whatever they captured.
    m_on_drained = nullptr;
    m_on_text = nullptr;
}

} // namespace qx::server
