// Client of the ESP32 family's serial ROM loader, after the chip maker's published protocol
// description: SLIP-framed request/response packets, SYNC, chip detection through the
// chip-detect magic register, SPI attach, FLASH_BEGIN/DATA/END in 1 KiB blocks, and the
// MD5 of a flash region to verify what was written. The board is reset into the loader
// and back into its firmware through DTR (GPIO0) and RTS (EN), as USB-serial boards wire it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "restore/serial_link.h"

namespace qx::restore {

// Opcodes of the ROM loader.
namespace esp_op {
inline constexpr std::uint8_t flash_begin = 0x02;
inline constexpr std::uint8_t flash_data = 0x03;
inline constexpr std::uint8_t flash_end = 0x04;
inline constexpr std::uint8_t sync = 0x08;
inline constexpr std::uint8_t read_reg = 0x0A;
inline constexpr std::uint8_t spi_attach = 0x0D;
inline constexpr std::uint8_t spi_flash_md5 = 0x13;
} // namespace esp_op

inline constexpr std::uint32_t esp_chip_magic_register = 0x40001000;
inline constexpr std::size_t esp_rom_block_size = 0x400;

// "esp32", "esp32s2", "esp32s3", "esp32c3" for a chip-detect magic value.
std::optional<std::string> esp_chip_for_magic(std::uint32_t magic);
// The checksum of a data packet: XOR of its payload bytes, seeded with 0xEF.
std::uint32_t esp_checksum(std::string_view payload);

class EspRomLoader {
public:
    explicit EspRomLoader(SerialLink& link) : m_link(link) {}

    // Pulses EN with GPIO0 held low, so the chip starts in its serial loader.
    void reset_into_loader();
    // Throws LinkError when the loader does not answer SYNC.
    void sync();
    // The chip's name; throws LinkError for a magic value of no known chip.
    std::string detect_chip();
    void attach_flash();
    using Progress = std::function<void(std::size_t written)>;
    void write_flash(std::uint32_t offset, std::string_view image, const Progress& progress);
    // Lower-case hex MD5 of the flash region as the chip computes it.
    std::string flash_md5(std::uint32_t offset, std::uint32_t size);
    // Leaves the loader and pulses EN, so the chip starts the firmware.
    void finish_and_run();

private:
    struct Reply {
        std::uint32_t value = 0;
        std::string data; // without the status bytes
    };
    Reply command(std::uint8_t op, std::string_view payload, std::uint32_t checksum,
                  std::chrono::milliseconds timeout);
    Reply await_reply(std::uint8_t op, std::chrono::milliseconds timeout);

    SerialLink& m_link;
    std::string m_chip;
    std::string m_pending; // bytes read past the last reply
};

} // namespace qx::restore
