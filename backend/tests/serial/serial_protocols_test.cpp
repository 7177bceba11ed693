// The device protocols' codecs: camera frames found in noisy byte streams, database lines
// with checksums, face names, and port bytes decoded as text.
#include <gtest/gtest.h>

#include "serial/camera_frames.h"
#include "serial/crc32.h"
#include "serial/face_db_protocol.h"
#include "serial/text_decoder.h"

namespace {

using nlohmann::json;
namespace camera = qx::serial::camera;
namespace facedb = qx::serial::facedb;

const std::string kJpeg = std::string("\xFF\xD8") + "jpeg-bytes" + "\xFF\xD9";

TEST(Crc32, MatchesTheStandardCheckValue) {
    EXPECT_EQ(qx::serial::crc32("123456789"), 0xCBF43926u);
}

TEST(CameraFrames, FindsIntactFramesAmongNoiseDamageAndOversizedHeaders) {
    auto good = camera::encode_frame(R"({"width":4,"height":3,"faces":[]})", kJpeg);
    auto damaged = good;
    damaged[damaged.size() - 1] ^= 0x01;
    std::string oversized = "QXCF\x01\x01";
    oversized += std::string("\x02\x00", 2) + std::string("\x00\x00\x20\x00", 4) + "{}";
    std::string stream = "boot log QX noise" + damaged + oversized + std::string(100, 'Z') + good +
                         good.substr(0, 7);
    camera::FrameReader reader;
    std::vector<camera::RawFrame> frames;
    // Fed in uneven pieces: frames split across reads come out whole.
    for (std::size_t at = 0; at < stream.size(); at += 13) {
        reader.feed(std::string_view(stream).substr(at, 13));
        while (auto frame = reader.next())
            frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].jpeg, kJpeg);
    EXPECT_EQ(reader.counts().damaged, 1u);
    EXPECT_EQ(reader.counts().oversized, 1u);
    reader.feed(good.substr(7));
    EXPECT_TRUE(reader.next()); // the split frame at the end completes
}

TEST(CameraFrames, DetectionRecordsBecomeThePagesFrameMessage) {
    auto meta = json{{"width", 640},
                     {"height", 480},
                     {"faces",
                      {{{"bbox", {10, 20, 30, 40}},
                        {"name", "alice"},
                        {"similarity", 0.9},
                        {"confidence", 1.7},
                        {"landmarks", {{1, 2}, {"x", 3}, {4, 5}}}},
                       {{"bbox", {1, 2, 3, 4}}, {"confidence", 0.5}},
                       {{"bbox", {1, 2}}}}}};
    auto message = camera::frame_message({meta.dump(), kJpeg});
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["type"], "frame");
    EXPECT_EQ((*message)["resolution"], json({640, 480}));
    EXPECT_EQ((*message)["image"], "/9hqcGVnLWJ5dGVz/9k=");
    ASSERT_EQ((*message)["faces"].size(), 2u); // a face without a whole box is left out
    EXPECT_EQ((*message)["faces"][0]["recognized_name"], "alice");
    EXPECT_EQ((*message)["faces"][0]["confidence"], 1.0); // clamped to 0–1
    EXPECT_EQ((*message)["faces"][0]["landmarks"], json({{1, 2}, {4, 5}}));
    EXPECT_EQ((*message)["faces"][1]["recognized_name"], "unknown");

    // Detections only, and payloads that are no JPEG or no JSON object.
    auto detections = camera::frame_message({R"({"faces":[]})", ""});
    ASSERT_TRUE(detections);
    EXPECT_FALSE(detections->contains("image"));
    EXPECT_FALSE(detections->contains("resolution"));
    EXPECT_FALSE(camera::frame_message({R"({"faces":[]})", "GIF89a"})->contains("image"));
    EXPECT_FALSE(camera::frame_message({"[1,2]", ""}));
    EXPECT_FALSE(camera::frame_message({"{\"faces\":\"\xFF\"}", ""}));
}

TEST(FaceDatabaseLines, CarryAChecksumThatIsVerified) {
    auto line = facedb::encode_line({{"id", 1}, {"cmd", "list"}});
    EXPECT_EQ(line.back(), '\n');
    auto decoded = facedb::decode_line(line.substr(0, line.size() - 1) + "\r");
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["cmd"], "list");
    auto tampered = line;
    tampered[10] = 'X';
    for (const auto& bad :
         std::vector<std::string>{tampered, "{\"id\":1}", "{}*0000000G", "[1]*00000000"})
        EXPECT_FALSE(facedb::decode_line(bad)) << bad;

    facedb::LineReader reader;
    auto lines = reader.feed(std::string(5000, 'a') + "\nshort\npart");
    EXPECT_EQ(lines, std::vector<std::string>{"short"});
    EXPECT_EQ(reader.dropped(), 1u);
    EXPECT_EQ(reader.feed("ial\n"), std::vector<std::string>{"partial"});
}

TEST(FaceNames, AreShortPlainWords) {
    for (const std::string& good :
         std::vector<std::string>{"alice", "Bob Smith", "li.wei_2", "张伟", std::string(32, 'x')})
        EXPECT_FALSE(facedb::name_problem(good)) << good;
    for (const std::string& bad : std::vector<std::string>{
             "", " alice", "alice ", "<b>alice</b>", "a\"b", "a/b", "tab\there",
             std::string(33, 'x'), std::string(10000, 'x'), std::string("\xFF")})
        EXPECT_TRUE(facedb::name_problem(bad)) << bad;
}

TEST(TextDecoder, KeepsSplitCharactersAndReplacesInvalidBytes) {
    qx::serial::TextDecoder decoder;
    EXPECT_EQ(decoder.decode("ok \xE4\xBD"), "ok ");
    EXPECT_EQ(decoder.decode("\xA0!"), "\xE4\xBD\xA0!");
    EXPECT_EQ(decoder.decode(std::string("a\xFF\xC3(b\0c", 7)),
              "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD"
              "c");
    EXPECT_EQ(decoder.decode("\xF0\x9F\x98"), "");
    // An unfinished character cut short: each of its bytes is replaced.
    EXPECT_EQ(decoder.decode("x"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");
}

} // namespace
