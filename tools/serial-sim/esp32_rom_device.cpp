/*
 * Simulates a chip's serial ROM loader: receive unwraps SLIP frames from the byte stream, and
 * handle checks each request's header and length, then dispatches on its opcode. reply builds the
 * response and SLIP-wraps it. Flash writes go into m_flash, a string grown on demand, filled with
 * 0xff where erased or unwritten, and bounded by a 16 MiB limit. FLASH_BEGIN opens a region, and
 * FLASH_DATA blocks must then arrive with sequence numbers 0, 1, 2 and so on. FLASH_END, or the
 * next FLASH_BEGIN, closes the region, and save_region may write it to a file.
 */
#include "esp32_rom_device.h"

#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

namespace sim {
namespace {

// 16 << 20 is 16 MiB, and every offset and length checked below must stay within it.
constexpr std::uint32_t kFlashLimit = 16u << 20;
// Status codes sent in a reply's error byte.
constexpr std::uint8_t kBadChecksum = 0x07;
constexpr std::uint8_t kBadCommand = 0x05;
constexpr std::uint8_t kBadData = 0x08;

const std::map<std::string, std::uint32_t>& chip_magics() {
    static const std::map<std::string, std::uint32_t> table = {{"esp32", 0x00f01d83},
                                                               {"esp32s2", 0x000007c6},
                                                               {"esp32s3", 0x00000009},
                                                               {"esp32c3", 0x1b31506f}};
    return table;
}

// Reads four bytes at `at` as a little-endian value, so bytes 01 02 03 04 give 0x04030201.
// bytes.at throws if fewer than four bytes remain.
std::uint32_t word(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value =
            (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// Writes the low `bytes` bytes of value, least significant first. reply uses 2 for the body
// length.
void append_word(std::string& out, std::uint32_t value, int bytes = 4) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// SLIP framing puts the packet between two C0 bytes and turns any C0 or DB inside into DB DC or DB
// DD, so no C0 appears within. receive undoes this.
std::string slip(const std::string& packet) {
    std::string frame = "\xC0";
    for (char byte : packet) {
        if (byte == '\xC0')
            frame += "\xDB\xDC";
        else if (byte == '\xDB')
            frame += "\xDB\xDD";
        else
            frame += byte;
    }
    return frame + "\xC0";
}

std::string md5_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // For MD5, size comes back as 16, and each byte becomes two lowercase hex digits, giving 32.
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

} // namespace

Esp32RomDevice::Esp32RomDevice(Esp32RomSettings settings) : m_settings(std::move(settings)) {
    // Unknown chip names are refused at creation, so the later chip_magics().at lookup always
    // finds the chip.
    if (!chip_magics().contains(m_settings.chip))
        throw std::invalid_argument("--chip must be esp32, esp32s2, esp32s3 or esp32c3");
}

std::string Esp32RomDevice::port_description() const {
    return "ESP32 serial loader (serial device simulator, " + m_settings.chip + ")";
}

void Esp32RomDevice::receive(std::string_view bytes, Link& link) {
    // Waits as long as the bytes would take on the line, at 10 bits each. For example, 1000 bytes
    // at 115200 baud wait about 86 ms before they are parsed.
    if (m_settings.line_rate > 0) // 10 bits per byte on the line: 8N1
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(bytes.size()) *
                                                              10'000'000 / m_settings.line_rate));
    for (char byte : bytes) {
        // C0 both ends one frame and starts the next, so the C0 C0 between back-to-back frames
        // gives an empty frame, which is skipped. Bytes before the first C0 are dropped.
        if (byte == '\xC0') {
            if (m_in_frame && !m_frame.empty()) handle(m_frame, link);
            m_frame.clear();
            m_in_frame = true;
            m_escaped = false;
        } else if (!m_in_frame) {
            continue;
        } else if (m_escaped) {
            // After DB, DC maps back to C0 and DD to DB, and any other byte is kept as it is.
            m_frame += byte == '\xDC' ? '\xC0' : byte == '\xDD' ? '\xDB' : byte;
            m_escaped = false;
        } else if (byte == '\xDB') {
            m_escaped = true;
        } else if (m_frame.size() < 0x10000) {
            m_frame += byte;
        }
    }
}

void Esp32RomDevice::reply(Link& link, std::uint8_t op, std::uint32_t value,
                           const std::string& data, std::uint8_t error) {
    // The reply is laid out as direction byte 1, the opcode, a 2-byte body length and the 4-byte
    // value, followed by the body. The body holds data, a status byte (1 on error), the error code
    // and two zero bytes.
    std::string packet = "\x01";
    packet += static_cast<char>(op);
    std::string body = data;
    body += static_cast<char>(error ? 1 : 0);
    body += static_cast<char>(error);
    body += std::string(2, '\0');
    append_word(packet, static_cast<std::uint32_t>(body.size()), 2);
    append_word(packet, value);
    link.write(slip(packet + body));
}

void Esp32RomDevice::handle(const std::string& packet, Link& link) {
    // A request starts with direction 0 and an 8-byte header: opcode, 2-byte little-endian data
    // length, and a 4-byte checksum.
    if (packet.size() < 8 || packet[0] != '\x00') return; // not a request: the ROM ignores it
    auto op = static_cast<std::uint8_t>(packet[1]);
    std::size_t size = static_cast<unsigned char>(packet[2]) |
                       (static_cast<std::size_t>(static_cast<unsigned char>(packet[3])) << 8);
    std::string data = packet.substr(8);
    // A length field that disagrees with the bytes received is answered with kBadData rather than
    // ignored.
    if (data.size() != size) return reply(link, op, 0, {}, kBadData);
    auto checksum = word(packet, 4);
    switch (op) {
    case 0x08: // SYNC: the ROM answers several times
        if (data.size() != 36 || data.compare(0, 4, "\x07\x07\x12\x20") != 0)
            return reply(link, op, 0, {}, kBadData);
        // One valid SYNC gets four identical replies.
        for (int i = 0; i < 4; ++i)
            reply(link, op, 0);
        return;
    case 0x0A: // READ_REG
        if (data.size() != 4) return reply(link, op, 0, {}, kBadData);
        // Only the chip-detect register address returns the chip's value; every other address
        // reads as 0.
        return reply(link, op, word(data, 0) == 0x40001000 ? chip_magics().at(m_settings.chip) : 0);
    case 0x0D: // SPI_ATTACH
    case 0x0B: // SPI_SET_PARAMS
        return reply(link, op, 0);
    case 0x02: { // FLASH_BEGIN: erase size, blocks, block size, offset (+ encrypted flag)
        // The request is 16 bytes for "esp32" and 20 for the other chips, and only the words at 0,
        // 8 and 12 are used.
        std::size_t expected = m_settings.chip == "esp32" ? 16 : 20;
        if (data.size() != expected) return reply(link, op, 0, {}, kBadData);
        // Any region still open is closed and saved before the new one replaces its offset.
        save_region();
        auto erase = word(data, 0), offset = word(data, 12);
        m_block_size = word(data, 8);
        // The limit check is written as erase > limit - offset, after offset < limit is known, so
        // it cannot overflow 32 bits. Offset 0x00F00000 with erase 0x00200000 is refused.
        if (m_block_size == 0 || offset >= kFlashLimit || erase > kFlashLimit - offset)
            return reply(link, op, 0, {}, kBadData);
        // The erased range becomes 0xff, growing m_flash if needed, and bytes outside it keep
        // their content.
        if (m_flash.size() < offset + erase) m_flash.resize(offset + erase, '\xff');
        std::fill(m_flash.begin() + offset, m_flash.begin() + offset + erase, '\xff');
        m_region_offset = offset;
        m_region_size = 0;
        m_next_block = 0;
        m_region_open = true;
        return reply(link, op, 0);
    }
    case 0x03: { // FLASH_DATA: size, sequence, 0, 0, data
        // FLASH_DATA without an open region is refused as a bad command. Its data carries a
        // 16-byte header before the payload.
        if (!m_region_open || data.size() < 16) return reply(link, op, 0, {}, kBadCommand);
        auto length = word(data, 0), sequence = word(data, 4);
        auto payload = std::string_view(data).substr(16);
        if (payload.size() != length || sequence != m_next_block)
            return reply(link, op, 0, {}, kBadData);
        // The checksum is 0xEF XORed with each payload byte, and it must equal the header's word.
        // For payload 01 02 it is 0xEC.
        std::uint32_t sum = 0xEF;
        for (char byte : payload)
            sum ^= static_cast<unsigned char>(byte);
        if (sum != checksum) return reply(link, op, 0, {}, kBadChecksum);
        // Block n lands at the region offset plus n times FLASH_BEGIN's block size. The sum is
        // computed in 64 bits so the limit check cannot wrap.
        std::uint64_t at = m_region_offset + std::uint64_t(sequence) * m_block_size;
        if (at + length > kFlashLimit) return reply(link, op, 0, {}, kBadData);
        if (m_flash.size() < at + length) m_flash.resize(at + length, '\xff');
        m_flash.replace(at, length, payload);
        // The region size runs from the region offset to the end of the latest block.
        m_region_size = static_cast<std::uint32_t>(at + length - m_region_offset);
        ++m_next_block;
        return reply(link, op, 0);
    }
    case 0x04: // FLASH_END
        save_region();
        return reply(link, op, 0);
    case 0x13: { // SPI_FLASH_MD5: address, size, 0, 0 -> 32 hex digits
        if (data.size() != 16) return reply(link, op, 0, {}, kBadData);
        auto address = word(data, 0), length = word(data, 4);
        if (std::uint64_t(address) + length > kFlashLimit) return reply(link, op, 0, {}, kBadData);
        // Unwritten flash reads as 0xff, so the digest covers the full requested length even past
        // the end of m_flash. Only the part inside m_flash is copied over.
        std::string region(length, '\xff');
        if (address < m_flash.size())
            region.replace(0, std::min<std::size_t>(length, m_flash.size() - address),
                           m_flash.substr(address, length));
        return reply(link, op, 0, md5_hex(region));
    }
    default:
        return reply(link, op, 0, {}, kBadCommand);
    }
}

// What a restore wrote, for tests to compare: "<dir>/0x<offset>.bin".
void Esp32RomDevice::save_region() {
    // The region is closed in every case. A file is written only when there is a dump directory
    // and at least one byte has been written.
    if (!m_region_open || m_settings.dump_dir.empty() || m_region_size == 0) {
        m_region_open = false;
        return;
    }
    m_region_open = false;
    char name[32];
    // The file name is the offset in lowercase hex, for example 0x10000.bin for offset 65536, and
    // an existing file is replaced.
    std::snprintf(name, sizeof name, "0x%x.bin", m_region_offset);
    std::ofstream out(m_settings.dump_dir / name, std::ios::binary | std::ios::trunc);
    out << m_flash.substr(m_region_offset, m_region_size);
}

Mode esp32_rom_mode() {
    Mode mode;
    mode.name = "esp32-rom";
    mode.summary = "ESP32 serial ROM loader: SYNC, chip id, flash writes, MD5 read-back";
    mode.options = {
        {"chip", "NAME", "esp32s3", "chip to report: esp32, esp32s2, esp32s3, esp32c3"},
        {"dump", "DIR", "", "save each written flash region as DIR/0x<offset>.bin"},
        {"line-rate", "BAUD", "0", "take received bytes no faster than this line (0: at once)"},
        {"usb-device", "NAME", "", "USB device the port belongs to (pairs it with another port)"}};
    mode.create = [](const Options& options, const Mode& self) -> std::unique_ptr<Device> {
        return std::make_unique<Esp32RomDevice>(
            Esp32RomSettings{option_text(options, self, "chip"), option_text(options, self, "dump"),
                             option_number(options, self, "line-rate", 0, 4000000),
                             option_text(options, self, "usb-device")});
    };
    return mode;
}

} // namespace sim
