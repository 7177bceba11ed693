/*
 * Sends a byte buffer to an XMODEM receiver over a SerialLink. xmodem_send waits for the
 * receiver's opening request, which fixes CRC or sum for the whole upload. It then sends blocks
 * numbered from 1 and ends with EOT. await_control reads each answer and hands any bytes after the
 * control byte back to the link, so the next read sees them.
 */
#include "restore/xmodem_sender.h"

#include <string>

namespace qx::restore {
namespace {

constexpr char kSoh = 0x01;
constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
constexpr char kCrcRequest = 'C';
constexpr int kTries = 10;

// Layout: start byte, block number, its complement, `size` data bytes padded with 0x1A, then two
// CRC bytes (high byte first) or one sum byte. For 76 data bytes at size 128 with CRC, the packet
// is 3 + 128 + 2 = 133 bytes.
std::string block_packet(std::string_view piece, std::size_t size, std::uint8_t number, bool crc) {
    std::string packet;
    packet.reserve(size + 5);
    packet += size == 1024 ? kStx : kSoh;
    packet += static_cast<char>(number);
    // Block 1 sends 0x01 followed by 0xFE.
    packet += static_cast<char>(0xff - number);
    std::string data(piece);
    data.resize(size, '\x1a');
    packet += data;
    if (crc) {
        auto sum = xmodem_crc(data);
        packet += static_cast<char>(sum >> 8);
        packet += static_cast<char>(sum & 0xff);
    } else {
        unsigned sum = 0;
        for (char byte : data)
            sum += static_cast<unsigned char>(byte);
        packet += static_cast<char>(sum & 0xff);
    }
    return packet;
}

// The receiver's next control byte, or 0 on time-out. Two CANs are a cancel. 'C' counts
// only while `starting`: a receiver repeats it until the first block arrives, and a stale
// one must not be taken as the answer to a block.
char await_control(SerialLink& link, std::chrono::milliseconds timeout, bool starting = false) {
    // The flag lasts for the whole call, so a second CAN anywhere in this wait cancels the upload,
    // even when other bytes came in between.
    bool cancel_seen = false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // One deadline covers all the reads: bytes that are not an answer do not extend the wait.
        if (left.count() <= 0) return 0;
        auto bytes = link.read_some(left);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            char byte = bytes[i];
            if (byte == kCan) {
                if (cancel_seen) throw LinkError("The receiver cancelled the upload");
                cancel_seen = true;
            } else if (byte == kAck || byte == kNak || (starting && byte == kCrcRequest)) {
                // What follows (the receiver's next message) belongs to the next reader.
                link.unread(std::string_view(bytes).substr(i + 1));
                return byte;
            }
        }
    }
}

} // namespace

std::uint16_t xmodem_crc(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (char byte : bytes) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(byte) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void xmodem_send(SerialLink& link, std::string_view data, const XmodemProgress& progress,
                 XmodemTimings timings) {
    char request = 0;
    // An ACK left over before the first request is skipped, and each new wait gets the full start
    // time again.
    while (request != kCrcRequest && request != kNak) {
        request = await_control(link, timings.start, true);
        if (request == 0) throw LinkError("The receiver did not ask for the upload");
    }
    const bool crc = request == kCrcRequest;
    std::uint8_t number = 1;
    for (std::size_t at = 0; at < data.size();) {
        auto rest = data.size() - at;
        // Only the last piece can be short. 1100 bytes go as one 1024-byte STX block and one
        // 128-byte SOH block holding 76 bytes; a last piece of 200 bytes still goes in a 1024-byte
        // block.
        std::size_t size = rest <= 128 ? 128 : 1024;
        auto piece = data.substr(at, size);
        auto packet = block_packet(piece, size, number, crc);
        int tries = 0;
        for (;;) {
            link.write(packet, timings.block);
            char answer = await_control(link, timings.block);
            if (answer == kAck) break;
            // A NAK and a time-out both resend the same packet; after kTries sends without an ACK
            // the upload fails.
            if (++tries >= kTries)
                throw LinkError("The receiver refused block " + std::to_string(at / 1024 + 1) +
                                " " + std::to_string(kTries) + " times");
        }
        at += piece.size();
        // The uint8_t wraps from 255 to 0, so block numbers repeat modulo 256.
        ++number;
        // Reports the bytes of `data` sent so far, without the padding.
        if (progress) progress(at);
    }
    for (int tries = 0;; ++tries) {
        if (tries >= kTries) throw LinkError("The receiver did not confirm the end of the upload");
        link.write(std::string(1, kEot), timings.block);
        if (await_control(link, timings.block) == kAck) return;
    }
}

} // namespace qx::restore
