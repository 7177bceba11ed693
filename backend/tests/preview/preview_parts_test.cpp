// The relay's parts on their own: camera address checks and redaction, the converter's
// output split into frames however it is cut, and a stream nobody watches stopping itself.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "preview/camera_address.h"
#include "preview/multipart_jpeg_reader.h"
#include "preview/preview_streams.h"
#include "server/http.h"
#include "support/rtsp_test_source.h"

namespace {

using namespace std::chrono_literals;

TEST(CameraAddress, OnlyRtspWithAHostPassesAndCredentialsNeverShow) {
    for (const char* good : {"rtsp://127.0.0.1:8554/stream", "RTSPS://cam.local/live?x=1",
                             "rtsp://user:pw@[::1]:554/a"})
        EXPECT_EQ(qx::preview::checked_camera_address(good), good);
    for (const char* bad : {"", "file:///etc/passwd", "http://h/x", "rtsp:///x", "rtsp://h/a b",
                            "rtsp://h/\x01", "concat:rtsp://h|file:/x", "-y"})
        EXPECT_THROW(qx::preview::checked_camera_address(bad), qx::http::HttpError) << bad;

    struct Case {
        const char* address;
        const char* shown;
    };
    for (const auto& c : std::vector<Case>{
             {"rtsp://admin:s3cret@10.0.0.2:554/live", "rtsp://***@10.0.0.2:554/live"},
             {"rtsp://10.0.0.2/live@2", "rtsp://10.0.0.2/live@2"},
             {"rtsp://a@b@10.0.0.2/x", "rtsp://***@10.0.0.2/x"},
             {"rtsp://10.0.0.2", "rtsp://10.0.0.2"}})
        EXPECT_EQ(qx::preview::redacted_camera_address(c.address), c.shown);
}

std::string part(const std::string& jpeg) {
    return "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: " +
           std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
}

TEST(MultipartJpegReader, FramesComeWholeWhateverTheReadSizes) {
    const std::vector<std::string> jpegs = {
        "\xFF\xD8one\xFF\xD9", "\xFF\xD8\r\n\r\n--ffmpeg\xFF\xD9", std::string(70000, 'x')};
    std::string stream;
    for (const auto& jpeg : jpegs)
        stream += part(jpeg);
    for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
        std::vector<std::string> frames;
        qx::preview::MultipartJpegReader reader([&](std::string f) { frames.push_back(f); });
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, piece)));
        EXPECT_EQ(frames, jpegs) << "read size " << piece;
    }
}

TEST(MultipartJpegReader, OutputThatIsNotMultipartJpegIsRejected) {
    for (const std::string& bad :
         {std::string("Content-length: 4\r\n\r\nabcd"),                    // no boundary
          std::string("--ffmpeg\r\nContent-type: image/jpeg\r\n\r\nabcd"), // no length
          std::string("--ffmpeg\r\nContent-length: 12x\r\n\r\n"),
          std::string("--ffmpeg\r\nContent-length: 999999999\r\n\r\n"), std::string(5000, 'a')}) {
        qx::preview::MultipartJpegReader reader([](std::string) { FAIL(); });
        EXPECT_FALSE(reader.feed(bad)) << bad.substr(0, 40);
    }
}

TEST(PreviewStreams, AStreamNobodyWatchesStopsByItself) {
    qx::testing::RtspTestSource camera;
    qx::app::ProcessRegistry processes;
    qx::preview::PreviewStreams streams(processes, 1s);
    auto started = streams.start({.camera = camera.url()}, std::nullopt);
    ASSERT_TRUE(started.stream->running());
    EXPECT_EQ(processes.tracked().size(), 1u);
    auto id = started.stream->id();
    started.stream.reset();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((streams.find(id) || !processes.tracked().empty()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(streams.find(id), nullptr);
    EXPECT_TRUE(processes.tracked().empty());
}

} // namespace
