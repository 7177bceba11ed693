// Splits the converter's output (multipart JPEG, each part with a Content-length header)
// into whole JPEG frames, however the bytes are cut into reads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qx::preview {

class MultipartJpegReader {
public:
    using FrameHandler = std::function<void(std::string frame)>;
    explicit MultipartJpegReader(FrameHandler on_frame) : m_on_frame(std::move(on_frame)) {}

    // Feeds bytes as they come; calls the handler for every frame completed by them.
    // Returns false once the input is not what the converter writes (the stream is then
    // useless and is dropped).
    bool feed(std::string_view bytes);

private:
    // The part's length from its head (boundary and Content-length lines), if valid.
    static std::optional<std::size_t> frame_length(std::string_view head);

    FrameHandler m_on_frame;
    std::string m_head;             // of the part not yet complete
    std::string m_frame;            // bytes of the frame being read
    std::size_t m_frame_length = 0; // of the part being read, once its head is parsed
    bool m_in_body = false;
};

} // namespace qx::preview
