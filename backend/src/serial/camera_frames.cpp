/*
 * Encodes and decodes the camera's framed byte stream and turns each frame into the page's JSON
 * message. encode_frame writes the header, both payloads and a trailing CRC. FrameReader buffers
 * fed bytes, and each call to next() yields one checked RawFrame while counting what it drops.
 * frame_message then checks the meta JSON, caps faces and landmarks and base64-encodes the image.
 */
#include "serial/camera_frames.h"

#include <algorithm>

#include <glib.h>

#include "common/utf8.h"
#include "serial/crc32.h"

namespace qx::serial::camera {
namespace {

using nlohmann::json;

// The lowest byte goes first: 0x0102 with bytes = 2 appends 0x02 and then 0x01.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// This reads from the highest byte down, so the bytes 0x02 0x01 at `at` give 0x0102, the inverse
// of put_le.
std::uint32_t get_le(std::string_view in, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(in[at + i]);
    return value;
}

bool is_number_list(const json& value, std::size_t size) {
    if (!value.is_array() || value.size() != size) return false;
    for (const auto& item : value)
        if (!item.is_number()) return false;
    return true;
}

double unit(const json& face, const char* field) {
    auto value = face.value(field, json(0.0));
    if (!value.is_number()) return 0.0;
    return std::clamp(value.get<double>(), 0.0, 1.0);
}

// A face without a four-number bbox is dropped. A missing or empty name becomes "unknown", and
// landmark points that are not number pairs are skipped without counting toward the cap.
std::optional<json> face_record(const json& face) {
    if (!face.is_object() || !is_number_list(face.value("bbox", json()), 4)) return std::nullopt;
    json record = {{"bbox", face["bbox"]},
                   {"similarity", unit(face, "similarity")},
                   {"confidence", unit(face, "confidence")},
                   {"landmarks", json::array()}};
    auto name = face.value("name", json());
    record["recognized_name"] =
        name.is_string() && !name.get<std::string>().empty() ? name : json("unknown");
    auto landmarks = face.value("landmarks", json::array());
    if (landmarks.is_array())
        for (const auto& point : landmarks)
            if (is_number_list(point, 2) && record["landmarks"].size() < kMaxLandmarks)
                record["landmarks"].push_back(point);
    return record;
}

} // namespace

std::string encode_frame(std::string_view meta, std::string_view jpeg) {
    std::string out(kMagic);
    out += static_cast<char>(kVersion);
    out += static_cast<char>(kKindFrame);
    put_le(out, static_cast<std::uint32_t>(meta.size()), 2);
    put_le(out, static_cast<std::uint32_t>(jpeg.size()), 4);
    out += meta;
    out += jpeg;
    put_le(out, crc32(out), 4);
    return out;
}

void FrameReader::feed(std::string_view bytes) {
    // The buffer is compacted only once the consumed prefix is more than half of it, which keeps
    // erasing amortized: with 1000 bytes buffered, 600 consumed bytes are erased but 400 are not.
    if (m_start > 0 && m_start * 2 > m_buffer.size()) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes);
}

void FrameReader::skip(std::size_t count) {
    m_start += count;
    m_counts.skipped_bytes += count;
}

std::optional<RawFrame> FrameReader::next() {
    for (;;) {
        std::string_view view(m_buffer);
        view.remove_prefix(m_start);
        auto magic = view.find(kMagic);
        if (magic == std::string_view::npos) {
            // Keep what could be the start of a magic split across reads.
            auto keep = std::min(view.size(), kMagic.size() - 1);
            skip(view.size() - keep);
            return std::nullopt;
        }
        if (magic > 0) {
            skip(magic);
            continue;
        }
        if (view.size() < kHeaderSize) return std::nullopt;
        auto meta_size = get_le(view, 6, 2);
        auto jpeg_size = get_le(view, 8, 4);
        // Only the magic is skipped, not the claimed lengths, so a real frame that starts inside
        // these bytes can still be found; damaged frames are handled the same way below.
        if (meta_size > kMaxMeta || jpeg_size > kMaxJpeg) {
            ++m_counts.oversized;
            skip(kMagic.size());
            continue;
        }
        // The total is the 12-byte header, the meta, the JPEG and a 4-byte CRC: 10 bytes of meta
        // and 100 of JPEG need 126 bytes buffered.
        auto total = kHeaderSize + meta_size + jpeg_size + 4;
        if (view.size() < total) return std::nullopt;
        bool intact = static_cast<std::uint8_t>(view[4]) == kVersion &&
                      static_cast<std::uint8_t>(view[5]) == kKindFrame &&
                      crc32(view.substr(0, total - 4)) == get_le(view, total - 4, 4);
        if (!intact) {
            ++m_counts.damaged;
            skip(kMagic.size());
            continue;
        }
        // Both payloads are copied out before m_start moves past the frame, because a later feed
        // may erase those bytes.
        RawFrame frame{std::string(view.substr(kHeaderSize, meta_size)),
                       std::string(view.substr(kHeaderSize + meta_size, jpeg_size))};
        m_start += total;
        ++m_counts.frames;
        return frame;
    }
}

std::optional<json> frame_message(const RawFrame& frame) {
    if (!is_valid_utf8(frame.meta)) return std::nullopt;
    // With exceptions off, bad JSON parses to a discarded value, which then fails the object
    // check.
    auto meta = json::parse(frame.meta, nullptr, false);
    if (!meta.is_object()) return std::nullopt;
    json message = {{"type", "frame"}, {"faces", json::array()}};
    auto width = meta.value("width", json()), height = meta.value("height", json());
    if (width.is_number_integer() && height.is_number_integer() && width.get<int>() > 0 &&
        height.get<int>() > 0)
        message["resolution"] = {width, height};
    // A missing faces field means no faces, but a faces field that is not an array rejects the
    // whole frame.
    auto faces = meta.value("faces", json::array());
    if (!faces.is_array()) return std::nullopt;
    for (const auto& face : faces) {
        // The cap counts only accepted records, so invalid faces do not use up any of the 32
        // places.
        if (message["faces"].size() >= kMaxFaces) break;
        if (auto record = face_record(face)) message["faces"].push_back(*record);
    }
    // Only a JPEG goes to the page as an image (it starts with SOI and ends with EOI).
    if (frame.jpeg.size() >= 4 && frame.jpeg.starts_with("\xFF\xD8") &&
        frame.jpeg.ends_with("\xFF\xD9")) {
        gchar* encoded =
            g_base64_encode(reinterpret_cast<const guchar*>(frame.jpeg.data()), frame.jpeg.size());
        message["image"] = encoded;
        g_free(encoded);
    }
    return message;
}

} // namespace qx::serial::camera
