/*
 * Drives EspRomLoader for an ESP32 step. identify resets the board into the ROM loader, syncs and
 * compares the chip name with the profile. write opens a second loader on the same link and syncs
 * again without a reset, so it relies on the chip still being in the loader. It then attaches the
 * flash, writes each image, compares the chip's MD5 of the written region with a locally computed
 * one, and finally ends the loader and restarts the board.
 */
#include "restore/esp32_flasher.h"

#include <openssl/evp.h>

#include "restore/esp_rom_loader.h"

namespace qx::restore {
namespace {

std::string md5_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // MD5 yields 16 bytes, so the result is 32 lower-case hex digits, the same form flash_md5
    // returns.
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string hex_address(std::uint32_t address) {
    char text[16];
    // For example 65536 becomes "0x10000".
    std::snprintf(text, sizeof text, "0x%x", address);
    return text;
}

} // namespace

void Esp32Flasher::identify(const StepReport& report) {
    EspRomLoader loader(m_link);
    report.log("info", "Resetting the ESP32 into its serial loader");
    loader.reset_into_loader();
    loader.sync();
    auto chip = loader.detect_chip();
    report.log("info", "Chip: " + chip);
    if (chip != m_step.chip)
        throw LinkError("Wrong chip: the device reports " + chip + ", the profile is for " +
                        m_step.chip + ". Nothing was written.");
}

void Esp32Flasher::write(const StepReport& report) {
    EspRomLoader loader(m_link);
    loader.sync();
    loader.detect_chip(); // the block format depends on the chip
    loader.attach_flash();
    std::size_t total = 0, done = 0;
    // Progress spans all images: with images of 4096 and 1024 bytes, 512 bytes into the second
    // reports (4096 + 512) / 5120 = 0.9.
    for (const auto& image : m_step.images)
        total += image.size;
    for (const auto& image : m_step.images) {
        // at() throws if the map lacks an image that the profile names.
        const auto& data = m_images.at(image.name);
        report.log("info", "Writing " + image.name + " (" + std::to_string(data.size()) +
                               " bytes) at " + hex_address(image.offset));
        loader.write_flash(image.offset, data, [&](std::size_t written) {
            report.progress(static_cast<double>(done + written) / static_cast<double>(total));
        });
        auto expected = md5_hex(data);
        auto actual = loader.flash_md5(image.offset, static_cast<std::uint32_t>(data.size()));
        // A mismatch stops the step before any later image is written and before the board is
        // restarted.
        if (actual != expected)
            throw LinkError("Verification failed for " + image.name + ": the flash holds MD5 " +
                            actual + ", expected " + expected);
        report.log("info", "Verified " + image.name + " (MD5 " + actual + ")");
        done += data.size();
    }
    loader.finish_and_run();
    report.log("info", "ESP32 restarted into its firmware");
}

} // namespace qx::restore
