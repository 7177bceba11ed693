// XMODEM-1K sender: 1024-byte blocks (STX) with CRC-16 when the receiver asks with 'C',
// with the 8-bit sum when it asks with NAK; a last piece of at most 128 bytes goes as one
// 128-byte block (SOH). Blocks are padded with 0x1A. A NAK repeats a block (10 tries),
// two CANs end the upload.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "restore/serial_link.h"

namespace qx::restore {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0.
std::uint16_t xmodem_crc(std::string_view bytes);

struct XmodemTimings {
    std::chrono::milliseconds start{60000}; // for the receiver's first request
    std::chrono::milliseconds block{10000}; // for the answer to one block
};

using XmodemProgress = std::function<void(std::size_t sent)>;

// Throws LinkError when the receiver cancels, stops answering or keeps refusing a block.
void xmodem_send(SerialLink& link, std::string_view data, const XmodemProgress& progress,
                 XmodemTimings timings = {});

} // namespace qx::restore
