/*
 * Simulates a bootloader that, after the "1" command, receives an image over XMODEM with 128- or
 * 1024-byte blocks and CRC-16, then reports the image size and can save it. receive sends bytes to
 * the line parser while idle and to receive_blocks while m_receiving is set. tick repeats the 'C'
 * request each second until any first block arrives. Partial frames wait in m_buffer across calls.
 */
#include "xmodem_boot_device.h"

#include <fstream>

namespace sim {
namespace {

// The XMODEM control bytes: SOH starts a 128-byte block, STX a 1024-byte block, EOT ends the
// upload, ACK and NAK answer blocks, and CAN aborts.
constexpr char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
// 32 << 20 gives a 33554432-byte cap. Blocks past it are still acknowledged but are not stored.
constexpr std::size_t kMaxImage = 32u << 20;

// CRC-16 with polynomial 0x1021 and start value 0, most significant bit first, as XMODEM-CRC uses.
// Each byte is xored into the high byte, then shifted out bit by bit.
std::uint16_t crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (char byte : bytes) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(byte) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

} // namespace

std::string XmodemBootDevice::port_description() const {
    return "Himax WE2 bootloader (serial device simulator)";
}

void XmodemBootDevice::start(Link& link) {
    link.write("WE2 bootloader ready\r\n");
}

std::optional<std::chrono::milliseconds> XmodemBootDevice::tick_interval() const {
    return std::chrono::milliseconds(1000);
}

void XmodemBootDevice::tick(Link& link) {
    if (m_receiving && !m_started) link.write("C"); // asks for a CRC-16 upload
}

void XmodemBootDevice::receive(std::string_view bytes, Link& link) {
    if (m_receiving) {
        m_buffer.append(bytes);
        receive_blocks(link);
        return;
    }
    for (const auto& line : m_lines.feed(bytes))
        command(line, link);
}

void XmodemBootDevice::command(const std::string& line, Link& link) {
    // A bare Enter shows the menu.
    if (line.empty()) {
        link.write("\r\nHimax WE2 bootloader\r\nChip: " + m_settings.chip +
                   "\r\n1) burn firmware (XMODEM-1K)\r\n2) reboot\r\n> ");
    } else if (line == "1") {
        link.write("Send the image with XMODEM-1K now\r\n");
        m_receiving = true;
        m_started = false;
        m_buffer.clear();
        m_image.clear();
        // XMODEM numbers its first block 1.
        m_expected = 1;
        // The first 'C' goes out at once; tick repeats it until m_started is set.
        link.write("C");
    } else if (line == "2") {
        link.write("Rebooting\r\n");
    } else {
        link.write("Unknown command\r\n> ");
    }
}

void XmodemBootDevice::receive_blocks(Link& link) {
    while (!m_buffer.empty()) {
        char head = m_buffer[0];
        if (head == kEot) {
            m_buffer.erase(0, 1);
            link.write(std::string(1, kAck));
            return finish_upload(link);
        }
        // CAN ends the receive without an ACK. The buffer is left as it is until the next "1"
        // clears it.
        if (head == kCan) {
            m_receiving = false;
            link.write("\r\nUpload cancelled\r\n> ");
            return;
        }
        if (head != kSoh && head != kStx) { // line noise between blocks
            m_buffer.erase(0, 1);
            continue;
        }
        std::size_t size = head == kStx ? 1024 : 128;
        // A frame is head, number, complement, data and two CRC bytes, so an STX frame needs 1024
        // + 5 = 1029 bytes.
        if (m_buffer.size() < size + 5) return; // wait for the rest
        auto number = static_cast<unsigned char>(m_buffer[1]);
        auto complement = static_cast<unsigned char>(m_buffer[2]);
        std::string_view data(m_buffer.data() + 3, size);
        std::uint16_t sent =
            static_cast<std::uint16_t>((static_cast<unsigned char>(m_buffer[3 + size]) << 8) |
                                       static_cast<unsigned char>(m_buffer[4 + size]));
        // Block 1 carries the complement 0xFE, and 0xff - 0xfe = 1 matches the number.
        bool intact =
            number == static_cast<unsigned char>(0xff - complement) && crc16(data) == sent;
        m_started = true;
        if (!intact) {
            // The whole buffer is dropped because a bad frame leaves nothing to realign on; the
            // NAK makes the sender resend.
            m_buffer.clear();
            link.write(std::string(1, kNak));
            return;
        }
        // m_expected wraps from 255 to 0, as XMODEM block numbers do. A block with any other
        // number is acknowledged but not stored.
        if (number == m_expected && m_image.size() + size <= kMaxImage) {
            m_image.append(data);
            ++m_expected;
        }
        // A repeated block (our ACK was lost) is acknowledged again and not stored twice.
        m_buffer.erase(0, size + 5);
        link.write(std::string(1, kAck));
    }
}

void XmodemBootDevice::finish_upload(Link& link) {
    m_receiving = false;
    if (!m_settings.dump_file.empty()) {
        std::ofstream out(m_settings.dump_file, std::ios::binary | std::ios::trunc);
        // The image keeps the sender's padding of the last block.
        out << m_image;
    }
    link.write("\r\nBurn OK: " + std::to_string(m_image.size()) + " bytes\r\n> ");
}

Mode xmodem_boot_mode() {
    Mode mode;
    mode.name = "xmodem-boot";
    mode.summary = "Himax WE2 bootloader console: burn command, XMODEM-1K upload";
    mode.options = {{"chip", "ID", "HX6538", "chip id the menu shows"},
                    {"dump", "FILE", "", "save the uploaded image (with its padding) to FILE"},
                    {"usb-device", "NAME", "", "USB device the port belongs to"}};
    // The options are read when the device is created. The dump and usb-device options fall back
    // to empty text.
    mode.create = [](const Options& options, const Mode& self) -> std::unique_ptr<Device> {
        return std::make_unique<XmodemBootDevice>(XmodemBootSettings{
            option_text(options, self, "chip"), option_text(options, self, "dump"),
            option_text(options, self, "usb-device")});
    };
    return mode;
}

} // namespace sim
