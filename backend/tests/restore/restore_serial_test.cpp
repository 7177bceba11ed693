// Restores of the Wardlet (ESP32 ROM loader + Himax bootloader) against the simulators on
// pseudo-terminals: what is written, what is refused before anything is written, and what
// happens when the board goes away mid-flash.
#include <gtest/gtest.h>

#include "restore/restore_harness.h"
#include "serial/port_owners.h"
#include "support/device_simulator.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string image(const RestoreHarness& harness, const std::string& name) {
    return read_text(harness.profiles() / "quellon_wardlet" / "images" / name);
}

// Whether `written` is `image` followed only by `fill` up to a whole number of `block`s
// (flash and upload blocks are padded); says what differs rather than printing binaries.
::testing::AssertionResult holds_image(const std::string& written, const std::string& image,
                                       std::size_t block, char fill) {
    if (written.size() % block != 0 || written.size() < image.size() ||
        written.size() >= image.size() + block)
        return ::testing::AssertionFailure() << "wrong size " << written.size()
                                             << " for an image of " << image.size() << " bytes";
    if (written.compare(0, image.size(), image) != 0)
        return ::testing::AssertionFailure() << "the written bytes differ from the image";
    if (written.find_first_not_of(fill, image.size()) != std::string::npos)
        return ::testing::AssertionFailure() << "the padding is not all the fill byte";
    return ::testing::AssertionSuccess();
}

// The two chips of one simulated board, paired by their USB device name.
struct Board {
    Board(const TempDir& dumps, std::vector<std::string> esp_options = {},
          std::vector<std::string> himax_options = {})
        : esp("esp32-rom",
              with(esp_options, {"--usb-device", "wardlet-1", "--dump", dumps.path().string()})),
          himax("xmodem-boot", with(himax_options, {"--usb-device", "wardlet-1", "--dump",
                                                    (dumps.path() / "we2.img").string()})) {}
    static std::vector<std::string> with(std::vector<std::string> options,
                                         std::vector<std::string> more) {
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }
    DeviceSimulator esp;
    DeviceSimulator himax;
};

json wardlet(const std::string& port) {
    return {{"device_type", "quellon_wardlet"}, {"connection", {{"port", port}}}};
}

bool port_free(const std::string& port) {
    return !serial::service_port_owners().holder_of(port).has_value();
}

TEST(RestoreSerial, RestoresBothChipsFromTheHimaxPortAndVerifiesWhatWasWritten) {
    RestoreHarness harness;
    TempDir dumps;
    Board board(dumps);
    // Only the Himax port is chosen: the ESP32 port is found as its USB companion.
    auto operation = harness.start(wardlet(board.himax.port()));
    auto status = RestoreHarness::wait_end(*operation);
    ASSERT_EQ(status["status"], "completed") << status.dump(2);
    EXPECT_EQ(status["progress"], 100);
    EXPECT_TRUE(holds_image(read_text(dumps.path() / "0x0.bin"),
                            image(harness, "esp32_bootloader.bin"), 1024, '\xff'));
    EXPECT_TRUE(holds_image(read_text(dumps.path() / "0x10000.bin"),
                            image(harness, "esp32_app.bin"), 1024, '\xff'));
    EXPECT_TRUE(holds_image(read_text(dumps.path() / "we2.img"), image(harness, "we2_firmware.img"),
                            1024, '\x1a'));
    auto logs = log_text(status);
    EXPECT_NE(logs.find("Chip: esp32s3"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Chip: HX6538"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Verified images/esp32_app.bin"), std::string::npos) << logs;
    EXPECT_TRUE(port_free(board.esp.port()) && port_free(board.himax.port()));
}

struct Refusal {
    const char* name;
    std::vector<std::string> esp_options;
    std::vector<std::string> himax_options;
    const char* spoiled_image; // overwritten by one byte more before the start
    const char* error;
};

class RestoreRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RestoreRefusal, FailsBeforeAnythingIsWritten) {
    const auto& refusal = GetParam();
    RestoreHarness harness;
    TempDir dumps;
    Board board(dumps, refusal.esp_options, refusal.himax_options);
    if (*refusal.spoiled_image) {
        auto path = harness.profiles() / "quellon_wardlet" / "images" / refusal.spoiled_image;
        auto content = read_text(path);
        content[100] = static_cast<char>(content[100] ^ 0x01);
        write_text(path, content);
    }
    auto status = RestoreHarness::wait_end(*harness.start(wardlet(board.himax.port())));
    ASSERT_EQ(status["status"], "failed");
    EXPECT_NE(status["error"].get<std::string>().find(refusal.error), std::string::npos)
        << status["error"];
    EXPECT_NE(status["error"].get<std::string>().find("Nothing was written"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dumps.path())) << "something was written";
    EXPECT_TRUE(port_free(board.esp.port()) && port_free(board.himax.port()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRefusal,
    ::testing::Values(
        Refusal{"wrong_esp_chip", {"--chip", "esp32"}, {}, "", "the device reports esp32,"},
        // The ESP32 would be written first: the Himax check must come before it.
        Refusal{"wrong_himax_chip", {}, {"--chip", "HX9999"}, "", "reports HX9999"},
        Refusal{"image_checksum", {}, {}, "we2_firmware.img", "does not match its SHA-256"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestoreSerial, UnpluggedMidFlashFailsAndReleasesThePorts) {
    RestoreHarness harness;
    TempDir dumps;
    // A slow line, so that the flash is still running when the cable goes.
    Board board(dumps, {"--line-rate", "115200"});
    auto operation = harness.start(wardlet(board.himax.port()));
    auto during = RestoreHarness::wait_progress(*operation, 15);
    ASSERT_EQ(during["status"], "running") << during.dump(2);
    board.esp.unplug();
    auto status = RestoreHarness::wait_end(*operation);
    EXPECT_EQ(status["status"], "failed");
    EXPECT_NE(status["error"].get<std::string>().find("disconnected"), std::string::npos)
        << status["error"];
    EXPECT_TRUE(port_free(board.esp.port()) && port_free(board.himax.port()));
}

TEST(RestoreSerial, APortInUseIsRefusedWithItsHolder) {
    RestoreHarness harness;
    TempDir dumps;
    Board board(dumps, {"--line-rate", "115200"});
    {
        auto held = serial::service_port_owners().claim(board.esp.port(), "the serial wizard");
        try {
            harness.start(wardlet(board.himax.port()));
            FAIL() << "a held port was taken";
        } catch (const http::HttpError& error) {
            EXPECT_EQ(error.status(), 409);
            EXPECT_NE(std::string(error.what()).find("the serial wizard"), std::string::npos);
        }
        // The refused start keeps nothing: the other chip's port is free again.
        EXPECT_TRUE(port_free(board.himax.port()));
    }
    auto first = harness.start(wardlet(board.himax.port()));
    try {
        harness.start(wardlet(board.esp.port()));
        FAIL() << "a second restore of the same board started";
    } catch (const http::HttpError& error) {
        EXPECT_EQ(error.status(), 409);
    }
    auto status = RestoreHarness::wait_end(*first);
    EXPECT_EQ(status["status"], "completed") << status["error"];
}

} // namespace
} // namespace qx::testing
