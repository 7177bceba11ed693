// Restores an ESP32's flash through its serial ROM loader: every image written at its
// address, then read back as MD5 from the chip and compared.
#pragma once

#include <map>
#include <string>

#include "restore/flasher.h"
#include "restore/profile.h"
#include "restore/serial_link.h"

namespace qx::restore {

class Esp32Flasher : public Flasher {
public:
    // `images`: the verified content of each of the step's images, by profile name.
    Esp32Flasher(const RestoreStep& step, const std::map<std::string, std::string>& images,
                 SerialLink& link)
        : m_step(step), m_images(images), m_link(link) {}
    void identify(const StepReport& report) override;
    void write(const StepReport& report) override;

private:
    const RestoreStep& m_step;
    const std::map<std::string, std::string>& m_images;
    SerialLink& m_link;
};

} // namespace qx::restore
