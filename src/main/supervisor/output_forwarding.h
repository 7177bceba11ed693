// The backend's standard output and error, forwarded line by line into the host's log.
#pragma once

#include "supervisor/unique_fd.h"

#include <spdlog/common.h>

#include <functional>
#include <string>
#include <string_view>

namespace orvanta {

// Splits a byte stream into lines on "\n", dropping a trailing "\r". A last line without a
// newline is delivered by finish().
class LineSplitter {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    void feed(std::string_view chunk, const LineHandler& on_line);
    void finish(const LineHandler& on_line);

private:
    std::string m_pending;
};

// Logs each valid UTF-8 line of the stream as "[sidecar] {line}" at `level` and skips the
// others, until end of stream or a read error. Blocking; runs on its own thread.
void forward_output(UniqueFd stream, spdlog::level::level_enum level);

} // namespace orvanta
