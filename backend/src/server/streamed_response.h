// A response whose body is written as its data arrives (live video, relays): the server
// sends the head, then chunks of the body, until the producer finishes or the client goes.
// Producers on any thread call write()/finish(); a chunk goes out at once from the writing
// thread when nothing is waiting, else from the main loop. The
// queue is bounded: a write that would overfill it is refused with `full`, so a slow
// client makes the producer skip data (or wait for on_writable) instead of growing memory.
// A client that takes nothing for a while, or closes its side, ends the response.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "server/gobject_ptr.h"
#include "server/http.h"
#include "server/pollable_sides.h"

namespace qx::server {

struct StreamLimits {
    // Bytes queued and not yet taken by the socket beyond which write() refuses.
    std::size_t max_queued = 4u << 20;
    // A client that takes no byte for this long while data waits is dropped.
    std::chrono::seconds stall_timeout{20};
};

class StreamedResponse : public std::enable_shared_from_this<StreamedResponse> {
public:
    enum class WriteResult { queued, full, closed };

    // Main loop: takes the connection of `message` from libsoup, writes the head of
    // `response` (status, content type, headers; chunked body, "Connection: close") and
    // returns the writer for the body. Null when the connection is already gone. For a
    // HEAD request the head is all that is sent.
    static std::shared_ptr<StreamedResponse>
    begin(SoupServerMessage* message, const http::Response& response, StreamLimits limits = {});
    ~StreamedResponse();
    StreamedResponse(const StreamedResponse&) = delete;
    StreamedResponse& operator=(const StreamedResponse&) = delete;

    // Any thread: queues `data` as one chunk (empty data is ignored).
    WriteResult write(std::string_view data);
    // A producer on a thread of its own (never the main loop): sends `data` as one chunk,
    // waiting while the socket takes no more, so that a large body goes out from the
    // producer's buffer without a copy into the queue or a main-loop turn per piece. Never
    // `full`; `closed` once the client is gone or the response has ended. One producer.
    WriteResult write_through(std::string_view data);
    // Any thread: the body is complete; the connection closes once it has gone out.
    void finish();
    // Any thread: ends the response at once, dropping what is queued.
    void abort();

    // Any thread: neither finished nor ended.
    bool is_open() const;
    // Any thread: bytes queued and not yet taken by the socket.
    std::size_t queued_bytes() const;

    // Set on the main loop. Called once, on the main loop, when the response has ended for
    // any reason (finished and sent, client gone, aborted).
    void on_closed(std::function<void()> handler);
    // Set on the main loop. Called on the main loop when the queue has drained after a
    // write was refused as `full`.
    void on_writable(std::function<void()> handler);

private:
    StreamedResponse(GIOStream* stream, StreamLimits limits);
    void start(std::string head, bool head_only);
    void schedule_flush();    // any thread, with m_mutex held
    void flush();             // main loop
    QueueWrite send_queued(); // any thread, with m_mutex held: writes what the socket takes
    class OutgoingChunk;
    // Any thread, with m_mutex held and nothing queued: writes what the socket takes of
    // `chunk`; false when the client is gone.
    bool send_part(OutgoingChunk& chunk);
    // Waits (without the lock) until the socket takes more or the response ends.
    void wait_writable();
    void watch_writable(); // main loop
    void read_available(); // main loop: client bytes are dropped, its close ends us
    void check_stall();    // main loop
    void end();            // main loop

    const StreamLimits m_limits;
    GObjectPtr<GIOStream> m_stream;
    GPollableInputStream* m_input = nullptr;   // owned by m_stream
    GPollableOutputStream* m_output = nullptr; // owned by m_stream
    GSocket* m_socket = nullptr;               // owned by m_stream; waited on by write_through
    GObjectPtr<GCancellable> m_ending{g_cancellable_new()}; // cancelled when we end
    GSource* m_read_source = nullptr;
    GSource* m_write_source = nullptr;
    guint m_stall_timer = 0;
    std::int64_t m_waiting_since = 0; // monotonic µs of the last write progress, 0 = idle

    mutable std::mutex m_mutex; // guards the fields below
    std::string m_out;          // framed bytes, m_out_sent of them written
    std::size_t m_out_sent = 0;
    bool m_flush_scheduled = false;
    bool m_finishing = false;
    bool m_ended = false;
    bool m_refused = false;         // a write was refused as full since the last drain
    bool m_writing_through = false; // a chunk is part-written by write_through: queue waits

    std::function<void()> m_on_closed;
    std::function<void()> m_on_writable;
    std::shared_ptr<StreamedResponse> m_self; // keeps us alive while the connection is open
};

} // namespace qx::server
