// The two sides of a connection taken over from libsoup (a WebSocket or a streamed body):
// both are written and read without blocking, so both must be pollable.
#pragma once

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

// Stops a watch on one side and drops it; a null source is left alone.
inline void destroy_source(GSource*& source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

} // namespace qx::server
