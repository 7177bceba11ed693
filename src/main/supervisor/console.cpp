/*
 * Writes each lifecycle line either to a replaceable sink or to standard output, with one mutex
 * serialising both the writes and sink swaps, so a line never reaches a sink that is being
 * replaced.
 */
#include "supervisor/console.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace orvanta {

namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

LineSink& current_sink() {
    static LineSink sink;
    return sink;
}

} // namespace

void print_line(const std::string& line) {
    std::lock_guard lock(sink_mutex());
    if (current_sink()) {
        current_sink()(line);
        return;
    }
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LineSink replace_line_sink(LineSink sink) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(current_sink(), std::move(sink));
}

} // namespace orvanta
