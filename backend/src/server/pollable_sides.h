// The two sides of a connection taken over from libsoup (a WebSocket or a streamed body):
// both are written and read without blocking, so both must be pollable.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gio/gio.h>

#include "server/gobject_ptr.h"

namespace qx::server {

struct PollableSides {
    GPollableInputStream* input;   // owned by the stream they came from
    GPollableOutputStream* output; // owned by the stream they came from
};

inline PollableSides pollable_sides(GIOStream* stream, const std::string& what) {
    GInputStream* input = g_io_stream_get_input_stream(stream);
    GOutputStream* output = g_io_stream_get_output_stream(stream);
    if (!G_IS_POLLABLE_INPUT_STREAM(input) || !G_IS_POLLABLE_OUTPUT_STREAM(output))
        throw std::invalid_argument(what + " is not pollable");
    return {G_POLLABLE_INPUT_STREAM(input), G_POLLABLE_OUTPUT_STREAM(output)};
}

// A non-blocking read or write that found nothing to do now.
inline bool would_block(const GErrorPtr& error) {
    return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
}

// What writing a connection's queue without blocking came to.
enum class QueueWrite { drained, blocked, failed };

// Writes the unsent part of `out` (bytes from `sent` on) without blocking. Every byte the
// peer takes moves `sent` on and stamps `waiting_since` (monotonic µs); a drained queue is
// emptied and both are reset. `failed`: the peer went away.
inline QueueWrite write_queue(GPollableOutputStream* output, std::string& out, std::size_t& sent,
                              std::int64_t& waiting_since) {
    while (sent < out.size()) {
        GError* raw = nullptr;
        gssize count = g_pollable_output_stream_write_nonblocking(output, out.data() + sent,
                                                                  out.size() - sent, nullptr, &raw);
        GErrorPtr error(raw);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            waiting_since = g_get_monotonic_time();
            continue;
        }
        return count < 0 && would_block(error) ? QueueWrite::blocked : QueueWrite::failed;
    }
    out.clear();
    sent = 0;
    waiting_since = 0;
    return QueueWrite::drained;
}

// Stops a watch on one side and drops it; a null source is left alone.
inline void destroy_source(GSource*& source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

} // namespace qx::server
