/*
 * Flashes a chip through its bootloader console. identify reads the chip id from the profile's
 * identify exchange and refuses any chip other than the profile's. write runs the burn exchanges,
 * sends the step's single image over XMODEM-1K, then runs the finish exchanges.
 */
#include "restore/bootloader_flasher.h"

#include "restore/prompt_console.h"
#include "restore/xmodem_sender.h"

namespace qx::restore {

void BootloaderFlasher::identify(const StepReport& report) {
    // Stale bytes on the link are dropped first, so earlier output cannot satisfy the identify
    // exchange.
    m_link.discard_input();
    auto output = run_exchange(m_link, m_step.identify);
    auto chip = text_after(output, m_step.chip_prefix);
    if (chip.empty())
        throw LinkError("The bootloader did not report its chip id. Nothing was written.");
    report.log("info", "Chip: " + chip);
    if (chip != m_step.chip)
        throw LinkError("Wrong chip: the device reports " + chip + ", the profile is for " +
                        m_step.chip + ". Nothing was written.");
}

void BootloaderFlasher::write(const StepReport& report) {
    for (const auto& exchange : m_step.burn)
        run_exchange(m_link, exchange);
    // front() is the step's only image: the profile loader requires exactly one image for
    // xmodem_boot.
    report.log("info", "Uploading " + m_step.images.front().name + " (" +
                           std::to_string(m_image.size()) + " bytes, XMODEM-1K)");
    xmodem_send(m_link, m_image, [&](std::size_t sent) {
        // Progress is the share of the image already sent: 512 of 2048 bytes reports 0.25.
        report.progress(static_cast<double>(sent) / static_cast<double>(m_image.size()));
    });
    for (const auto& exchange : m_step.finish) {
        run_exchange(m_link, exchange);
        if (!exchange.expect.empty()) report.log("info", "Bootloader: " + exchange.expect);
    }
}

} // namespace qx::restore
