/*
 * Turns the backend's raw output into log lines. forward_output reads a descriptor until it closes
 * and feeds each chunk to a LineSplitter. The splitter keeps an unterminated tail between reads
 * and hands complete lines to a logging callback.
 */
#include "supervisor/output_forwarding.h"

#include "supervisor/utf8.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>

namespace orvanta {

namespace {

void emit(std::string_view line, const LineSplitter::LineHandler& on_line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    on_line(line);
}

} // namespace

void LineSplitter::feed(std::string_view chunk, const LineHandler& on_line) {
    // Example: with "ab" pending, the chunk "c\nde" emits "abc" and leaves "de" pending.
    for (std::size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
        m_pending.append(chunk.substr(0, newline));
        emit(m_pending, on_line);
        m_pending.clear();
        chunk.remove_prefix(newline + 1);
    }
    m_pending.append(chunk);
}

void LineSplitter::finish(const LineHandler& on_line) {
    // An empty tail emits nothing, so output ending in a newline yields no extra empty line.
    if (!m_pending.empty()) emit(m_pending, on_line);
    m_pending.clear();
}

void forward_output(UniqueFd stream, spdlog::level::level_enum level) {
    auto log_line = [level](std::string_view line) {
        // Lines that are not valid UTF-8 are dropped whole rather than repaired.
        if (is_valid_utf8(line)) spdlog::log(level, "[sidecar] {}", line);
    };
    LineSplitter splitter;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(stream.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(count)), log_line);
    }
    splitter.finish(log_line);
}

} // namespace orvanta
