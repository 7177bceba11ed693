#include "preview/multipart_jpeg_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace qx::preview {
namespace {

// Larger parts or heads are not frames of a camera picture.
constexpr std::size_t kMaxFrame = 16u << 20;
constexpr std::size_t kMaxHead = 4096;

bool starts_with_lower(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    return true;
}

} // namespace

bool MultipartJpegReader::feed(std::string_view bytes) {
    m_buffer.append(bytes);
    while (true) {
        if (!m_in_body) {
            auto end = m_buffer.find("\r\n\r\n");
            if (end == std::string::npos) return m_buffer.size() <= kMaxHead;
            if (!parse_head()) return false;
        }
        // The part's bytes, then the line break before the next boundary.
        if (m_buffer.size() < m_frame_length) return true;
        m_on_frame(m_buffer.substr(0, m_frame_length));
        m_buffer.erase(0, m_frame_length);
        m_in_body = false;
    }
}

bool MultipartJpegReader::parse_head() {
    auto end = m_buffer.find("\r\n\r\n");
    std::string_view head(m_buffer.data(), end);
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
        if (!starts_with_lower(line, "content-length:")) continue;
        auto value = line.substr(15);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        std::size_t parsed = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (ec != std::errc() || ptr != value.data() + value.size()) return false;
        length = parsed;
    }
    if (!boundary || !length || *length == 0 || *length > kMaxFrame) return false;
    m_buffer.erase(0, end + 4);
    m_frame_length = *length;
    m_in_body = true;
    return true;
}

} // namespace qx::preview
