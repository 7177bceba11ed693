// The camera port's frame protocol (docs/serial-protocols.md): each frame is
//   magic "QXCF" | version 1 | kind 1 | meta length u16 LE | JPEG length u32 LE |
//   meta (JSON, UTF-8) | JPEG | CRC-32 u32 LE over everything before it.
// The reader finds frames in any byte stream: it skips to the next magic after noise, a
// damaged frame (bad CRC) or one whose sizes are over the limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qx::serial::camera {

inline constexpr std::string_view kMagic = "QXCF";
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kKindFrame = 1;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxMeta = 16 * 1024;
inline constexpr std::size_t kMaxJpeg = 1024 * 1024;
inline constexpr std::size_t kMaxFaces = 32;
inline constexpr std::size_t kMaxLandmarks = 16;

struct RawFrame {
    std::string meta; // JSON text
    std::string jpeg; // empty: detections only
};

// Builds one frame's bytes (the simulator and tests use it).
std::string encode_frame(std::string_view meta, std::string_view jpeg);

struct ReaderCounts {
    std::uint64_t frames = 0;
    std::uint64_t damaged = 0;   // CRC mismatch or unknown version/kind
    std::uint64_t oversized = 0; // sizes over the limits
    std::uint64_t skipped_bytes = 0;
};

class FrameReader {
public:
    void feed(std::string_view bytes);
    // The next complete, intact frame, if one is buffered.
    std::optional<RawFrame> next();
    const ReaderCounts& counts() const noexcept { return m_counts; }

private:
    void skip(std::size_t count);
    std::string m_buffer;
    std::size_t m_start = 0;
    ReaderCounts m_counts;
};

// The page's frame message from a frame's meta and image: {type: "frame", image?,
// resolution?, faces}; nullopt when the meta is no valid detection record.
std::optional<nlohmann::json> frame_message(const RawFrame& frame);

} // namespace qx::serial::camera
