// Restores a chip through its bootloader console: the profile's exchange shows the chip id,
// the burn command sequence opens an XMODEM-1K upload of the image, the closing exchanges
// wait for the bootloader's confirmation and restart it.
#pragma once

#include <string>

#include "restore/flasher.h"
#include "restore/profile.h"
#include "restore/serial_link.h"

namespace qx::restore {

class BootloaderFlasher : public Flasher {
public:
    BootloaderFlasher(const RestoreStep& step, const std::string& image, SerialLink& link)
        : m_step(step), m_image(image), m_link(link) {}
    void identify(const StepReport& report) override;
    void write(const StepReport& report) override;

private:
    const RestoreStep& m_step;
    const std::string& m_image;
    SerialLink& m_link;
};

} // namespace qx::restore
