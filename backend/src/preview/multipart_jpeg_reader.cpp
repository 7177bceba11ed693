/*
 * Splits a multipart stream into frames by switching between two states: it gathers a part's head
 * up to its blank line, then copies exactly the Content-length bytes that frame_length read from
 * it and hands them to the handler. Bytes left after a frame loop round as the next head, so one
 * read can finish several frames, and either state can span many reads.
 */
#include "preview/multipart_jpeg_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace qx::preview {
namespace {

// Larger parts or heads are not frames of a camera picture.
constexpr std::size_t kMaxFrame = 16u << 20;
constexpr std::size_t kMaxHead = 4096;

// Only the line's characters are lowered, so `prefix` must already be lower case.
bool starts_with_lower(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    return true;
}

} // namespace

bool MultipartJpegReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        if (m_in_body) {
            // Straight into the frame: its bytes are copied once, never searched.
            auto take = std::min(bytes.size(), m_frame_length - m_frame.size());
            m_frame.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (m_frame.size() < m_frame_length) return true;
            m_in_body = false;
            m_on_frame(std::exchange(m_frame, std::string()));
            continue;
        }
        // The head is short: only up to a head's worth of bytes is gathered and searched.
        const auto had = m_head.size();
        // Appends no more than it takes to reach kMaxHead+4 bytes, so a head that is too long is
        // caught without copying the whole read.
        m_head.append(bytes.substr(0, kMaxHead + 4 - std::min(had, kMaxHead + 4)));
        // The search starts three bytes back, so a terminator split across two reads is still
        // found.
        auto end = m_head.find("\r\n\r\n", had < 3 ? 0 : had - 3);
        if (end == std::string::npos) {
            // With no terminator yet, more than kMaxHead bytes means the head is too long;
            // otherwise the whole read fit into m_head.
            if (m_head.size() > kMaxHead) return false;
            return true; // every byte was taken
        }
        auto length = frame_length(std::string_view(m_head).substr(0, end));
        if (!length) return false;
        // Drops only this read's share of the head: with had 10 and the terminator at 12, the head
        // ends at 16, so 6 bytes go and the rest is frame data.
        bytes.remove_prefix(end + 4 - had);
        m_head.clear();
        m_frame_length = *length;
        m_frame.reserve(m_frame_length);
        m_in_body = true;
    }
    return true;
}

std::optional<std::size_t> MultipartJpegReader::frame_length(std::string_view head) {
    std::optional<std::size_t> length;
    bool boundary = false;
    std::size_t start = 0;
    while (start <= head.size()) {
        auto stop = head.find("\r\n", start);
        std::string_view line =
            head.substr(start, stop == std::string_view::npos ? head.npos : stop - start);
        start = stop == std::string_view::npos ? head.size() + 1 : stop + 2;
        if (line.empty()) continue; // the break that ends the previous part
        if (line.starts_with("--")) {
            boundary = true;
            continue;
        }
        // Other header lines are ignored; when there are several Content-length lines, the last
        // one wins.
        if (!starts_with_lower(line, "content-length:")) continue;
        auto value = line.substr(15);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        std::size_t parsed = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // An empty value or anything but digits after the spaces rejects the head, and with it the
        // stream.
        if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
        length = parsed;
    }
    // A head needs a boundary line and a length from 1 byte to 16 MiB.
    if (!boundary || !length || *length == 0 || *length > kMaxFrame) return std::nullopt;
    return length;
}

} // namespace qx::preview
