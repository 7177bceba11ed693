#include "server/streamed_response.h"

#include <array>
#include <cstdio>

#include "server/connection_listener.h"
#include "server/hand_written_head.h"
#include "server/pollable_sides.h"

namespace qx::server {
namespace {

std::string head_of(const http::Response& response) {
    return hand_written_head(response, "Transfer-Encoding: chunked\r\nCache-Control: no-store\r\n");
}

std::string chunk_size_line(std::size_t size) {
    char line[24];
    int length = std::snprintf(line, sizeof line, "%zx\r\n", size);
    return std::string(line, static_cast<std::size_t>(length));
}

void append_chunk(std::string& out, std::string_view data) {
    out += chunk_size_line(data.size());
    out.append(data);
    out.append("\r\n");
}

} // namespace

// One chunk on its way out straight from the producer's buffer: what has gone so far.
class StreamedResponse::OutgoingChunk {
public:
    explicit OutgoingChunk(std::string_view data)
        : m_size_line(chunk_size_line(data.size())), m_parts{m_size_line, data, "\r\n"} {}
    OutgoingChunk(const OutgoingChunk&) = delete; // m_parts points into m_size_line
    OutgoingChunk& operator=(const OutgoingChunk&) = delete;

    bool done() const { return m_part == m_parts.size(); }
    std::size_t sent() const { return m_sent; }

    // Writes what the socket takes now; false when the client is gone.
    bool send(GPollableOutputStream* output) {
        std::array<GOutputVector, 3> vectors{};
        std::size_t count = 0;
        for (auto i = m_part; i < m_parts.size(); ++i, ++count) {
            auto from = i == m_part ? m_offset : 0;
            vectors[count] = {m_parts[i].data() + from, m_parts[i].size() - from};
        }
        gsize written = 0;
        GError* raw = nullptr;
        auto result = g_pollable_output_stream_writev_nonblocking(output, vectors.data(), count,
                                                                  &written, nullptr, &raw);
        GErrorPtr error(raw);
        if (result == G_POLLABLE_RETURN_FAILED) return false;
        m_sent += written;
        for (m_offset += written; m_part < m_parts.size() && m_offset >= m_parts[m_part].size();
             ++m_part)
            m_offset -= m_parts[m_part].size();
        return true;
    }

private:
    const std::string m_size_line;
    const std::array<std::string_view, 3> m_parts;
    std::size_t m_part = 0, m_offset = 0; // the next byte to go out
    std::size_t m_sent = 0;
};

std::shared_ptr<StreamedResponse> StreamedResponse::begin(SoupServerMessage* message,
                                                          const http::Response& response,
                                                          StreamLimits limits) {
    auto keep = retain(message);
    bool head_only = std::string_view(soup_server_message_get_method(message)) == "HEAD";
    GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(message));
    if (!stream) return nullptr;
    keep_open_while_idle(stream.get());
    std::shared_ptr<StreamedResponse> writer(new StreamedResponse(stream.get(), limits));
    writer->m_self = writer;
    writer->start(head_of(response), head_only);
    return writer;
}

StreamedResponse::StreamedResponse(GIOStream* stream, StreamLimits limits)
    : m_limits(limits), m_stream(retain(stream)) {
    const auto sides = pollable_sides(stream, "response stream");
    m_input = sides.input;
    m_output = sides.output;
    m_socket = socket_of(stream);
}

StreamedResponse::~StreamedResponse() {
    destroy_source(m_read_source);
    destroy_source(m_write_source);
    if (m_stall_timer) g_source_remove(m_stall_timer);
    g_io_stream_close(m_stream.get(), nullptr, nullptr);
}

void StreamedResponse::start(std::string head, bool head_only) {
    {
        std::lock_guard lock(m_mutex);
        m_out = std::move(head);
        m_finishing = head_only;
    }
    m_read_source = g_pollable_input_stream_create_source(m_input, nullptr);
    g_source_set_callback(m_read_source, G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                              static_cast<StreamedResponse*>(data)->read_available();
                              return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    g_source_attach(m_read_source, nullptr);
    m_stall_timer = g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
            static_cast<StreamedResponse*>(data)->check_stall();
            return G_SOURCE_CONTINUE;
        },
        this);
    flush();
}

StreamedResponse::WriteResult StreamedResponse::write(std::string_view data) {
    std::lock_guard lock(m_mutex);
    if (m_ended || m_finishing) return WriteResult::closed;
    if (data.empty()) return WriteResult::queued;
    if (m_out.size() - m_out_sent + data.size() > m_limits.max_queued) {
        m_refused = true;
        return WriteResult::full;
    }
    // Nothing else waiting: send at once from this thread (under the lock, as every use of
    // the socket is), straight from `data`, which spares the main loop a wake-up and the
    // chunk a copy. Only what the socket does not take is queued, and goes out from the
    // main loop.
    if (m_out_sent == m_out.size() && !m_flush_scheduled && !m_writing_through) {
        OutgoingChunk chunk(data);
        const bool open = send_part(chunk);
        if (open && chunk.done()) return WriteResult::queued;
        // Queued as usual when the client is gone: the flush finds that and ends us.
        append_chunk(m_out, data);
        if (open) {
            m_out_sent = chunk.sent();
            m_waiting_since = g_get_monotonic_time();
        }
    } else {
        append_chunk(m_out, data);
    }
    schedule_flush();
    return WriteResult::queued;
}

bool StreamedResponse::send_part(OutgoingChunk& chunk) {
    const auto before = chunk.sent();
    if (!chunk.send(m_output)) return false;
    if (chunk.sent() > before) m_waiting_since = g_get_monotonic_time();
    return true;
}

StreamedResponse::WriteResult StreamedResponse::write_through(std::string_view data) {
    OutgoingChunk chunk(data);
    std::unique_lock lock(m_mutex);
    if (data.empty()) return m_ended || m_finishing ? WriteResult::closed : WriteResult::queued;
    m_writing_through = true;
    auto done = [&](WriteResult result) {
        m_writing_through = false;
        // What came meanwhile (a write(), an abort()) waited for us: the flush does it.
        if (m_out_sent < m_out.size() || m_finishing) schedule_flush();
        return result;
    };
    while (true) {
        if (m_ended || m_finishing) return done(WriteResult::closed);
        // What was queued before goes first.
        auto queue = m_out_sent < m_out.size() ? send_queued() : QueueWrite::drained;
        if (queue == QueueWrite::failed) return done(WriteResult::closed);
        if (queue == QueueWrite::drained) {
            if (!send_part(chunk)) return done(WriteResult::closed);
            if (chunk.done()) {
                m_waiting_since = 0;
                return done(WriteResult::queued);
            }
        }
        // The socket is full: a stall counts from now, as for the queue.
        if (!m_waiting_since) m_waiting_since = g_get_monotonic_time();
        lock.unlock();
        wait_writable();
        lock.lock();
    }
}

void StreamedResponse::wait_writable() {
    if (!m_socket) { // not a socket (never so for a served connection): look again soon
        g_usleep(1000);
        return;
    }
    // In slices, so that an end is seen even when its cancel came between two looks.
    GError* raw = nullptr;
    g_socket_condition_timed_wait(m_socket, G_IO_OUT, G_USEC_PER_SEC, m_ending.get(), &raw);
    GErrorPtr error(raw); // the caller looks at the state again in any case
}

void StreamedResponse::finish() {
    std::lock_guard lock(m_mutex);
    if (m_ended || m_finishing) return;
    m_finishing = true;
    m_out.append("0\r\n\r\n");
    schedule_flush();
}

void StreamedResponse::abort() {
    std::lock_guard lock(m_mutex);
    if (m_ended) return;
    m_finishing = true;
    m_out.clear();
    m_out_sent = 0;
    g_cancellable_cancel(m_ending.get()); // a producer waiting in write_through stops
    schedule_flush(); // the flush on the main loop sees nothing left and ends us
}

bool StreamedResponse::is_open() const {
    std::lock_guard lock(m_mutex);
    return !m_ended && !m_finishing;
}

std::size_t StreamedResponse::queued_bytes() const {
    std::lock_guard lock(m_mutex);
    return m_out.size() - m_out_sent;
}

void StreamedResponse::on_closed(std::function<void()> handler) {
    m_on_closed = std::move(handler);
}

void StreamedResponse::on_writable(std::function<void()> handler) {
    m_on_writable = std::move(handler);
}

void StreamedResponse::schedule_flush() {
    if (m_flush_scheduled || m_ended) return;
    m_flush_scheduled = true;
    // An idle source, never an immediate call: on the main thread an immediate flush would
    // take the lock the caller holds. The job holds a reference, so a writer dropped by
    // everyone else still flushes.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto& self = *static_cast<std::shared_ptr<StreamedResponse>*>(data);
            {
                std::lock_guard lock(self->m_mutex);
                self->m_flush_scheduled = false;
            }
            self->flush();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<std::shared_ptr<StreamedResponse>>(shared_from_this()).release(),
        [](gpointer data) {
            std::unique_ptr<std::shared_ptr<StreamedResponse>>(
                static_cast<std::shared_ptr<StreamedResponse>*>(data));
        });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void StreamedResponse::flush() {
    auto keep = shared_from_this(); // handlers below may drop the last other reference
    bool drained = false;
    bool done = false;
    bool failed = false;
    bool notify_writable = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_writing_through) return; // write_through flushes again when done
        const auto result = send_queued();
        failed = result == QueueWrite::failed;
        drained = result == QueueWrite::drained;
        if (drained) {
            notify_writable = m_refused;
            m_refused = false;
        }
        done = failed || (drained && m_finishing);
    }
    if (done) return end();
    if (!drained) return watch_writable();
    destroy_source(m_write_source);
    if (notify_writable && m_on_writable) m_on_writable();
}

QueueWrite StreamedResponse::send_queued() {
    const auto result = write_queue(m_output, m_out, m_out_sent, m_waiting_since);
    // A stall counts from when the socket first refused, even before any byte went.
    if (result == QueueWrite::blocked && !m_waiting_since) m_waiting_since = g_get_monotonic_time();
    return result;
}

void StreamedResponse::watch_writable() {
    if (m_write_source) return;
    m_write_source = g_pollable_output_stream_create_source(m_output, nullptr);
    g_source_set_callback(m_write_source, G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                              auto* self = static_cast<StreamedResponse*>(data);
                              destroy_source(self->m_write_source);
                              self->flush();
                              return G_SOURCE_REMOVE;
                          }),
                          this, nullptr);
    g_source_attach(m_write_source, nullptr);
}

void StreamedResponse::read_available() {
    char buffer[4096];
    while (true) {
        GError* raw = nullptr;
        gssize count;
        {
            std::lock_guard lock(m_mutex); // writers may use the socket from other threads
            count = g_pollable_input_stream_read_nonblocking(m_input, buffer, sizeof buffer,
                                                             nullptr, &raw);
        }
        GErrorPtr error(raw);
        if (count > 0) continue; // nothing the client sends now matters
        if (count < 0 && would_block(error)) return;
        return end(); // closed or failed: the client is gone
    }
}

void StreamedResponse::check_stall() {
    std::int64_t since;
    {
        std::lock_guard lock(m_mutex);
        since = m_waiting_since;
    }
    auto limit = std::chrono::duration_cast<std::chrono::microseconds>(m_limits.stall_timeout);
    if (since && g_get_monotonic_time() - since > limit.count()) end();
}

void StreamedResponse::end() {
    auto keep = shared_from_this();
    g_cancellable_cancel(m_ending.get()); // wakes a producer waiting in write_through
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) return;
        m_ended = true;
        m_out.clear();
        m_out_sent = 0;
        // Under the lock: a writer on another thread may be using the socket.
        g_io_stream_close(m_stream.get(), nullptr, nullptr);
    }
    destroy_source(m_read_source);
    destroy_source(m_write_source);
    if (m_stall_timer) g_source_remove(m_stall_timer);
    m_stall_timer = 0;
    auto closed = std::move(m_on_closed);
    m_on_writable = nullptr;
    m_self.reset();
    if (closed) closed();
}

} // namespace qx::server
