// `xmodem-boot` mode: the bootloader console of the Himax WE2 chip as a restore sees it. An
// empty line shows the menu with the chip id; "1" (burn) starts an XMODEM-1K receive (it
// asks with 'C' every second, checks block numbers and CRC-16, answers ACK or NAK), the end
// of the upload prints "Burn OK" and saves the image; "2" reboots.
#pragma once

#include <filesystem>
#include <string>

#include "device.h"

namespace sim {

struct XmodemBootSettings {
    std::string chip;
    std::filesystem::path dump_file; // empty: the image is only counted
    std::string usb_device;
};

class XmodemBootDevice : public Device {
public:
    explicit XmodemBootDevice(XmodemBootSettings settings) : m_settings(std::move(settings)) {}
    void start(Link& link) override;
    void receive(std::string_view bytes, Link& link) override;
    std::optional<std::chrono::milliseconds> tick_interval() const override;
    void tick(Link& link) override;
    std::string port_description() const override;
    std::string usb_device() const override { return m_settings.usb_device; }

private:
    void command(const std::string& line, Link& link);
    void receive_blocks(Link& link);
    void finish_upload(Link& link);

    XmodemBootSettings m_settings;
    LineSplitter m_lines{256};
    bool m_receiving = false;
    bool m_started = false; // the first block arrived
    std::string m_buffer;
    std::string m_image;
    unsigned char m_expected = 1;
};

Mode xmodem_boot_mode();

} // namespace sim
