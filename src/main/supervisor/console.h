// Lifecycle lines of the supervisor: plain lines on standard output that always appear,
// whatever the log filter says.
#pragma once

#include <functional>
#include <string>

namespace orvanta {

using LineSink = std::function<void(const std::string& line)>;

// Writes one line and flushes, so the lines interleave correctly with the backend's own.
void print_line(const std::string& line);

// Routes the lines elsewhere (tests capture them); an empty sink restores standard output.
// Returns the previous sink.
LineSink replace_line_sink(LineSink sink);

} // namespace orvanta
