/*
 * Simulates a camera stream. On each tick it builds JSON detection metadata with one face per
 * configured name, and can render a gradient picture with a patch at each face box, compressed
 * with libjpeg. Both are then wrapped in a length-prefixed frame that ends in a CRC and is written
 * to the link. The frame counter drives both the face positions and the picture, so a frame's
 * metadata and image agree. Settings can make some frames carry a broken checksum or announce an
 * oversized JPEG.
 */
#include "camera_device.h"

#include <cmath>
#include <cstdio>

#include <jpeglib.h>

#include "serial/crc32.h"

namespace sim {
namespace {

// Frames beyond this many unread bytes are skipped, as a device with a full FIFO would.
constexpr std::size_t kMaxBacklog = 512 * 1024;

// Appends the low bytes of value, least significant first: 0x1234 with bytes 2 gives 0x34, 0x12.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Box {
    int x, y, w, h;
};

// Moves each face on a sine/cosine path, offset per index by 2.1 radians. At 640x480 the box is
// 128x160. For index 0 at frame 0 the phase is 0, so x = 512*0.5 = 256 and y = 320*0.8 = 256.
Box face_box(const CameraSettings& settings, std::size_t index, long frame) {
    int w = settings.width / 5, h = settings.height / 3;
    double phase = frame / 30.0 + index * 2.1;
    int x = static_cast<int>((settings.width - w) * (0.5 + 0.4 * std::sin(phase)));
    int y = static_cast<int>((settings.height - h) * (0.5 + 0.3 * std::cos(phase * 0.7)));
    return {x, y, w, h};
}

std::string encode_jpeg(const std::vector<unsigned char>& rgb, int width, int height, int quality) {
    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer and sets size once compression finishes; it is
    // copied out and freed below.
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = width;
    compressor.image_height = height;
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, quality, TRUE);
    jpeg_start_compress(&compressor, TRUE);
    while (compressor.next_scanline < compressor.image_height) {
        // Row n starts at n*width*3 bytes, e.g. row 2 of a 640-wide picture at byte 3840.
        auto* row = const_cast<unsigned char*>(&rgb[compressor.next_scanline * width * 3]);
        jpeg_write_scanlines(&compressor, &row, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::string jpeg(reinterpret_cast<char*>(buffer), size);
    free(buffer);
    return jpeg;
}

std::string picture(const CameraSettings& settings, const std::vector<Box>& boxes, long frame) {
    std::vector<unsigned char> rgb(settings.width * settings.height * 3);
    for (int y = 0; y < settings.height; ++y)
        for (int x = 0; x < settings.width; ++x) {
            auto* pixel = &rgb[(y * settings.width + x) * 3];
            // Red rises left to right, repeats every 256 pixels and scrolls 2 px per frame,
            // staying within 40..167. Green runs 40..199 from top to bottom.
            pixel[0] = static_cast<unsigned char>((x + frame * 2) % 256 / 2 + 40);
            pixel[1] = static_cast<unsigned char>(y * 160 / settings.height + 40);
            pixel[2] = static_cast<unsigned char>(120);
        }
    // Patches are clipped at the right and bottom edges.
    for (const auto& box : boxes)
        for (int y = box.y; y < box.y + box.h && y < settings.height; ++y)
            for (int x = box.x; x < box.x + box.w && x < settings.width; ++x) {
                auto* pixel = &rgb[(y * settings.width + x) * 3];
                pixel[0] = 236, pixel[1] = 200, pixel[2] = 170; // a face-coloured patch
            }
    return encode_jpeg(rgb, settings.width, settings.height, settings.quality);
}

// Names are plain words from the command line; quotes and backslashes are left out.
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) out += c;
    return out + "\"";
}

} // namespace

// Layout: "QXCF", two bytes of 1, a 2-byte meta length, a 4-byte JPEG length, meta, JPEG, then a
// CRC32 of everything before it. A 20-byte meta with no JPEG gives 12+20+4 = 36 bytes.
std::string camera_frame(std::string_view meta, std::string_view jpeg) {
    std::string out = "QXCF";
    out += static_cast<char>(1);
    out += static_cast<char>(1);
    put_le(out, static_cast<std::uint32_t>(meta.size()), 2);
    put_le(out, static_cast<std::uint32_t>(jpeg.size()), 4);
    out += meta;
    out += jpeg;
    put_le(out, qx::serial::crc32(out), 4);
    return out;
}

void CameraDevice::tick(Link& link) {
    // Once the frame limit is reached, tick stops sending for good.
    if (m_settings.frames > 0 && m_frame >= m_settings.frames) return;
    if (std::chrono::steady_clock::now() < m_first) return;
    // The counter advances even when the backlog check below drops the frame. Dropped frames
    // therefore count toward the frames limit and leave gaps in the frame numbers.
    ++m_frame;
    if (link.pending() > kMaxBacklog) return;
    const auto& s = m_settings;
    std::vector<Box> boxes;
    std::string faces;
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        auto box = face_box(s, i, m_frame);
        boxes.push_back(box);
        char record[512];
        // Entries equal to "unknown" get no name key and similarity 0.00. The five landmarks sit
        // at thirds and halves of the box: box (256,256,128,160) gives (298,309), (341,309),
        // (320,336), (298,376) and (341,376).
        bool known = s.names[i] != "unknown";
        std::snprintf(record, sizeof record,
                      "%s{\"bbox\":[%d,%d,%d,%d],%s\"similarity\":%.2f,\"confidence\":%.2f,"
                      "\"landmarks\":[[%d,%d],[%d,%d],[%d,%d],[%d,%d],[%d,%d]]}",
                      i ? "," : "", box.x, box.y, box.w, box.h,
                      known ? ("\"name\":" + json_text(s.names[i]) + ",").c_str() : "",
                      known ? 0.87 : 0.0, 0.93, box.x + box.w / 3, box.y + box.h / 3,
                      box.x + 2 * box.w / 3, box.y + box.h / 3, box.x + box.w / 2,
                      box.y + box.h / 2, box.x + box.w / 3, box.y + 3 * box.h / 4,
                      box.x + 2 * box.w / 3, box.y + 3 * box.h / 4);
        faces += record;
    }
    std::string meta = "{\"width\":" + std::to_string(s.width) +
                       ",\"height\":" + std::to_string(s.height) +
                       ",\"frame\":" + std::to_string(m_frame) + ",\"faces\":[" + faces + "]}";
    // With images off the frame announces a JPEG length of 0.
    std::string jpeg = s.images ? picture(s, boxes, m_frame) : "";
    // The bad frame replaces the real one, and its early return skips the damage check. If both
    // counts divide the frame number, the oversize frame wins.
    if (s.oversize_every > 0 && m_frame % s.oversize_every == 0) {
        // A header announcing 2 MiB of JPEG, followed by noise: the reader must skip it.
        std::string header = "QXCF\x01\x01";
        // A meta length of 2 matches the "{}" written after the header; 2u << 20 is 2097152. The
        // frame has no checksum.
        put_le(header, 2, 2);
        put_le(header, 2u << 20, 4);
        link.write(header + "{}" + std::string(4096, 'Z'));
        return;
    }
    auto frame = camera_frame(meta, jpeg);
    // Flips bits in the last byte, which belongs to the CRC, so the lengths stay consistent and
    // only the checksum fails.
    if (s.damage_every > 0 && m_frame % s.damage_every == 0) frame[frame.size() - 1] ^= 0x5A;
    link.write(frame);
}

Mode camera_mode() {
    // Each option gives a name, a placeholder, a default and help text. The bounds passed to
    // option_number below repeat the ranges in the help.
    return {"camera",
            "a camera streaming a generated picture with face detections (frame protocol)",
            {{"rate", "N", "15", "frames per second, 1 to 60"},
             {"width", "N", "640", "picture width, 16 to 1920"},
             {"height", "N", "480", "picture height, 16 to 1080"},
             {"quality", "N", "75", "JPEG quality, 10 to 95"},
             {"names", "A,B", "alice,unknown", "one face per name; unknown = not recognised"},
             {"images", "yes|no", "yes", "no: detection records only"},
             {"damage-every", "N", "0", "every Nth frame gets a wrong checksum"},
             {"oversize-every", "N", "0", "every Nth frame announces a 2 MiB JPEG"},
             {"frames", "N", "0",
              "fall silent after N frames (0: no end); one the host is too slow for counts"},
             {"start-after", "MS", "0", "silence before the first frame, 0 to 60000 ms"}},
            [](const Options& options, const Mode& mode) -> std::unique_ptr<Device> {
                // Values are listed in CameraSettings' field order, because aggregate
                // initialisation assigns them by position.
                return std::make_unique<CameraDevice>(CameraSettings{
                    option_number(options, mode, "rate", 1, 60),
                    option_number(options, mode, "width", 16, 1920),
                    option_number(options, mode, "height", 16, 1080),
                    option_number(options, mode, "quality", 10, 95),
                    option_list(options, mode, "names"), option_switch(options, mode, "images"),
                    option_number(options, mode, "damage-every", 0, 1000000),
                    option_number(options, mode, "oversize-every", 0, 1000000),
                    option_number(options, mode, "frames", 0, 100000000),
                    option_number(options, mode, "start-after", 0, 60000)});
            }};
}

} // namespace sim
