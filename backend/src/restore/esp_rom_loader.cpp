/*
 * Speaks the ESP ROM loader's request/response protocol over the serial link. Every operation goes
 * through command, which builds the packet header, SLIP-encodes the packet and writes it. It then
 * calls await_reply, which decodes incoming SLIP packets until one answers the same opcode or the
 * timeout passes. detect_chip stores the chip name that write_flash needs to lay out FLASH_BEGIN,
 * so it must run first on the same loader object. All multi-byte fields are little-endian.
 */
#include "restore/esp_rom_loader.h"

#include <chrono>
#include <thread>

#include "restore/slip.h"

namespace qx::restore {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Little-endian: the low byte goes first.
void put_u16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xffff);
    put_u16(out, value >> 16);
}

// Reads four bytes starting at `at` as little-endian: the byte at at + 3 is shifted in first and
// ends up most significant. The caller must ensure that at + 4 is at most the size.
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Erasing takes time on the chip before FLASH_BEGIN answers: allow 30 s per MiB.
std::chrono::milliseconds erase_timeout(std::size_t size) {
    // 30 ms per KiB with a 3 s floor: 1 MiB gives 30720 ms, while 64 KiB gives 1920 ms and so gets
    // 3 s.
    return std::max<std::chrono::milliseconds>(3s, std::chrono::milliseconds(size * 30 / 1024));
}

// Upper-case A-F become lower-case, so the chip's digits compare equal to md5_hex's output.
std::string lower_hex(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

// Maps the value read from the chip-detect register to a name. Two values both mean esp32c3. Any
// other value yields nullopt, which detect_chip turns into an error.
std::optional<std::string> esp_chip_for_magic(std::uint32_t magic) {
    switch (magic) {
    case 0x00f01d83:
        return "esp32";
    case 0x000007c6:
        return "esp32s2";
    case 0x00000009:
        return "esp32s3";
    case 0x6921506f:
    case 0x1b31506f:
        return "esp32c3";
    default:
        return std::nullopt;
    }
}

std::uint32_t esp_checksum(std::string_view payload) {
    // XOR seeded with 0xEF: the payload bytes 0x01, 0x02 give 0xEF ^ 0x01 ^ 0x02 = 0xEC.
    std::uint32_t sum = 0xEF;
    for (char byte : payload)
        sum ^= static_cast<unsigned char>(byte);
    return sum;
}

void EspRomLoader::reset_into_loader() {
    // Order matters: EN is held low first, then released while GPIO0 is low, and finally both
    // lines go inactive.
    m_link.set_modem_lines(false, true); // EN low
    std::this_thread::sleep_for(100ms);
    m_link.set_modem_lines(true, false); // EN high, GPIO0 low: the loader starts
    std::this_thread::sleep_for(50ms);
    m_link.set_modem_lines(false, false);
}

void EspRomLoader::sync() {
    std::string payload = "\x07\x07\x12\x20";
    payload.append(32, '\x55');
    // Up to seven attempts of 500 ms each. A LinkError (no answer or a refusal) retries;
    // DeviceGone ends at once because the port itself is lost.
    for (int attempt = 0; attempt < 7; ++attempt) {
        try {
            command(esp_op::sync, payload, 0, 500ms);
            // The loader answers one SYNC several times: drop the extra answers.
            while (!m_link.read_some(100ms).empty()) {
            }
            // Leftover bytes belong to the repeated SYNC answers and must not be read as the reply
            // to the next command.
            m_pending.clear();
            return;
        } catch (const DeviceGone&) {
            throw;
        } catch (const LinkError&) {
            // no answer yet: the loader may still be starting
        }
    }
    throw LinkError("The ESP32 serial loader does not answer (is the board in download mode?)");
}

std::string EspRomLoader::detect_chip() {
    std::string payload;
    put_u32(payload, esp_chip_magic_register);
    // The register's content arrives in the reply header's value field, not in its data.
    auto magic = command(esp_op::read_reg, payload, 0, 3s).value;
    auto chip = esp_chip_for_magic(magic);
    if (!chip) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", magic);
        throw LinkError(std::string("Unknown chip (detect value ") + text + ")");
    }
    m_chip = *chip;
    return m_chip;
}

void EspRomLoader::attach_flash() {
    std::string payload;
    put_u32(payload, 0); // default SPI pins
    put_u32(payload, 0); // not legacy
    command(esp_op::spi_attach, payload, 0, 3s);
}

void EspRomLoader::write_flash(std::uint32_t offset, std::string_view image,
                               const Progress& progress) {
    // Rounds up: a 2500-byte image needs 3 blocks.
    const std::size_t blocks = (image.size() + esp_rom_block_size - 1) / esp_rom_block_size;
    std::string begin;
    put_u32(begin, static_cast<std::uint32_t>(image.size()));
    put_u32(begin, static_cast<std::uint32_t>(blocks));
    put_u32(begin, esp_rom_block_size);
    put_u32(begin, offset);
    // m_chip is empty unless detect_chip ran, and an empty name also takes this branch.
    if (m_chip != "esp32") put_u32(begin, 0); // later ROMs take the "encrypted" flag
    // FLASH_BEGIN announces size, block count, block size and offset. The chip erases before it
    // answers, hence the size-based timeout.
    command(esp_op::flash_begin, begin, 0, erase_timeout(image.size()));
    for (std::size_t block = 0; block < blocks; ++block) {
        std::string data(image.substr(block * esp_rom_block_size, esp_rom_block_size));
        // The last block is padded with 0xff to 1024 bytes: for a 2500-byte image the third block
        // carries 452 bytes plus 572 bytes of padding.
        data.resize(esp_rom_block_size, '\xff');
        std::string packet;
        // Data header: length, sequence number and two zero words. The checksum over the padded
        // data goes into the command header, not the payload.
        put_u32(packet, static_cast<std::uint32_t>(data.size()));
        put_u32(packet, static_cast<std::uint32_t>(block));
        put_u32(packet, 0);
        put_u32(packet, 0);
        packet += data;
        command(esp_op::flash_data, packet, esp_checksum(data), 5s);
        // Reports image bytes, not padded ones: after block 3 of a 2500-byte image, min(2500,
        // 3072) = 2500.
        if (progress) progress(std::min(image.size(), (block + 1) * esp_rom_block_size));
    }
}

std::string EspRomLoader::flash_md5(std::uint32_t offset, std::uint32_t size) {
    std::string payload;
    put_u32(payload, offset);
    put_u32(payload, size);
    put_u32(payload, 0);
    put_u32(payload, 0);
    // Allows 1 ms per 128 bytes with a 3 s floor: 1 MiB gives 8192 ms.
    auto timeout = std::max<std::chrono::milliseconds>(3s, std::chrono::milliseconds(size / 128));
    auto reply = command(esp_op::spi_flash_md5, payload, 0, timeout);
    // The ROM answers 32 hex digits.
    if (reply.data.size() < 32) throw LinkError("The loader sent a malformed MD5 answer");
    // Only the first 32 characters count; they are lowered so they compare with md5_hex.
    return lower_hex(std::string_view(reply.data).substr(0, 32));
}

void EspRomLoader::finish_and_run() {
    std::string payload;
    put_u32(payload, 1); // stay in the loader: the reset below starts the firmware
    command(esp_op::flash_end, payload, 0, 3s);
    // Pulses EN with GPIO0 left released, so the chip boots its firmware rather than the loader.
    m_link.set_modem_lines(false, true);
    std::this_thread::sleep_for(100ms);
    m_link.set_modem_lines(false, false);
}

EspRomLoader::Reply EspRomLoader::command(std::uint8_t op, std::string_view payload,
                                          std::uint32_t checksum,
                                          std::chrono::milliseconds timeout) {
    // Header: direction 0 (request), the opcode, a 16-bit payload length and a 32-bit checksum,
    // then the payload. Only FLASH_DATA passes a non-zero checksum.
    std::string packet;
    packet += '\x00';
    packet += static_cast<char>(op);
    put_u16(packet, static_cast<std::uint32_t>(payload.size()));
    put_u32(packet, checksum);
    packet += payload;
    m_link.write(slip_encode(packet), 5s);
    return await_reply(op, timeout);
}

EspRomLoader::Reply EspRomLoader::await_reply(std::uint8_t op, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    SlipDecoder decoder;
    // Bytes held in m_pending are decoded before anything new is read.
    auto packets = decoder.feed(m_pending);
    m_pending.clear();
    for (;;) {
        for (const auto& packet : packets) {
            // Direction 1, the same opcode, a size that fits: anything else is noise.
            if (packet.size() < 8 || packet[0] != '\x01' ||
                static_cast<std::uint8_t>(packet[1]) != op)
                continue;
            std::size_t size =
                static_cast<unsigned char>(packet[2]) |
                (static_cast<std::size_t>(static_cast<unsigned char>(packet[3])) << 8);
            // The declared size must fit within the packet and hold at least two status bytes.
            if (packet.size() < 8 + size || size < 2) continue;
            std::string_view data(packet.data() + 8, size);
            // The ROM ends its data with four status bytes: status, error, 0, 0.
            std::size_t status_size = size >= 4 ? 4 : 2;
            auto status = static_cast<unsigned char>(data[size - status_size]);
            auto error = static_cast<unsigned char>(data[size - status_size + 1]);
            if (status != 0) {
                char text[64];
                std::snprintf(text, sizeof text, "The loader refused command 0x%02x (error 0x%02x)",
                              op, error);
                throw LinkError(text);
            }
            // The value is taken from bytes 4 to 7 of the reply header; the data excludes the
            // status bytes.
            return {get_u32(packet, 4), std::string(data.substr(0, size - status_size))};
        }
        // Each read waits only for the time left, so the whole wait stays within the timeout even
        // when noise arrives.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            char text[64];
            std::snprintf(text, sizeof text, "No answer from the loader to command 0x%02x", op);
            throw LinkError(text);
        }
        packets = decoder.feed(m_link.read_some(left));
    }
}

} // namespace qx::restore
