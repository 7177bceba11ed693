// An input stream that first gives back bytes already read from a connection and then
// reads on from the connection's own stream. It stays pollable, as libsoup needs.
#pragma once

#include <string>

#include <gio/gio.h>

namespace qx::server {

// `base` must be pollable (a socket's input stream is). The result holds a reference to it.
GInputStream* prefixed_input_stream_new(GInputStream* base, std::string prefix);

} // namespace qx::server
