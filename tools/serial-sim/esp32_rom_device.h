// `esp32-rom` mode: the serial ROM loader of an ESP32-family chip, after the chip maker's
// protocol description. Answers SYNC, READ_REG of the chip-detect register (the chosen
// chip's magic value), SPI_ATTACH, FLASH_BEGIN/DATA/END (checksums and block order checked)
// and SPI_FLASH_MD5 over what it holds; each written region can be saved to a directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "device.h"

namespace sim {

struct Esp32RomSettings {
    std::string chip;
    std::filesystem::path dump_dir; // empty: keep writes in memory only
    int line_rate = 0;              // baud to pace the received bytes at; 0: no pacing
    std::string usb_device;
};

class Esp32RomDevice : public Device {
public:
    explicit Esp32RomDevice(Esp32RomSettings settings);
    void receive(std::string_view bytes, Link& link) override;
    std::string port_description() const override;
    std::string usb_device() const override { return m_settings.usb_device; }

private:
    void handle(const std::string& packet, Link& link);
    void reply(Link& link, std::uint8_t op, std::uint32_t value, const std::string& data = {},
               std::uint8_t error = 0);
    void save_region();

    Esp32RomSettings m_settings;
    std::string m_frame;
    bool m_in_frame = false;
    bool m_escaped = false;
    std::string m_flash;
    std::uint32_t m_region_offset = 0;
    std::uint32_t m_region_size = 0;
    std::uint32_t m_block_size = 0;
    std::uint32_t m_next_block = 0;
    bool m_region_open = false;
};

Mode esp32_rom_mode();

} // namespace sim
