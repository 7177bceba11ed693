/*
 * Runs one restore. Every image and script the profile names is verified and read into memory
 * before any link or flasher is made. One flasher is then built per step, over a SerialLink made
 * from a held port's descriptor or over the SSH credentials. All flashers identify the device
 * before any of them writes, and the steps then write in profile order. Progress runs from 0 to 5
 * while checking and identifying. It then runs from 5 to 100, shared by the steps in proportion to
 * their image bytes.
 */
#include "restore/restore_run.h"

#include <memory>
#include <vector>

#include "restore/bootloader_flasher.h"
#include "restore/esp32_flasher.h"
#include "restore/ssh_reset.h"

namespace qx::restore {
namespace {

// Percentage of the progress bar reserved for checking images and identifying devices.
constexpr double kCheckShare = 5.0;

// Keyed by the file name as the profile writes it, so flashers look content up by name. Steps
// naming the same file share one entry.
std::map<std::string, std::string> verified_files(const RestoreProfile& profile) {
    std::map<std::string, std::string> files;
    for (const auto& step : profile.steps) {
        for (const auto& image : step.images)
            files[image.name] = verify_file(image);
        if (step.kind == StepKind::ssh_script) files[step.script.name] = verify_file(step.script);
    }
    return files;
}

double step_weight(const RestoreStep& step) {
    double bytes = 0;
    for (const auto& image : step.images)
        bytes += static_cast<double>(image.size);
    // A step without images, such as an SSH script, weighs 1, so it still takes a share of the
    // bar.
    return bytes > 0 ? bytes : 1.0;
}

} // namespace

std::string run_restore(const RestoreProfile& profile, RestoreTargets& targets,
                        Operation& operation, std::stop_token stop) {
    operation.begin_step("Checking images");
    std::map<std::string, std::string> files;
    try {
        files = verified_files(profile);
    } catch (const ProfileError& error) {
        // The added sentence tells the user the failure came before any write.
        throw ProfileError(std::string(error.what()) + ". Nothing was written.");
    }
    operation.log("info", "All images match their checksums");

    std::map<std::string, std::unique_ptr<SerialLink>> links;
    for (auto& [role, held] : targets.ports)
        links[role] = std::make_unique<SerialLink>(held.port.fd(), stop);
    std::vector<std::unique_ptr<Flasher>> flashers;
    for (const auto& step : profile.steps) {
        switch (step.kind) {
        case StepKind::esp32_rom:
            flashers.push_back(
                std::make_unique<Esp32Flasher>(step, files, *links.at(step.port_role)));
            break;
        case StepKind::xmodem_boot:
            flashers.push_back(std::make_unique<BootloaderFlasher>(
                step, files.at(step.images.front().name), *links.at(step.port_role)));
            break;
        case StepKind::ssh_script:
            flashers.push_back(std::make_unique<SshReset>(step, files.at(step.script.name),
                                                          *targets.ssh, targets.known_hosts, stop));
            break;
        }
    }

    double total = 0;
    for (const auto& step : profile.steps)
        total += step_weight(step);
    double done = 0;
    // The progress callback does nothing during identify; each write step replaces it below with
    // one scaled to that step.
    StepReport report{[&](const std::string& level, const std::string& message) {
                          operation.log(level, message);
                      },
                      [](double) {}};

    operation.begin_step("Identifying the device");
    for (auto& flasher : flashers)
        flasher->identify(report);
    operation.set_progress(kCheckShare);

    for (std::size_t i = 0; i < profile.steps.size(); ++i) {
        const auto& step = profile.steps[i];
        operation.begin_step(step_name(step, solutions::Lang::en));
        double weight = step_weight(step);
        // For example, steps weighing 3 MB and 1 MB give a total of 4 MB. Halfway through the
        // second step, progress is 5 + 95 × (3 + 0.5) / 4 = 88.125.
        report.progress = [&, weight](double part) {
            operation.set_progress(kCheckShare +
                                   (100.0 - kCheckShare) * (done + weight * part) / total);
        };
        // flashers[i] belongs to steps[i] because the flashers were built one per step, in the
        // same order.
        flashers[i]->write(report);
        done += weight;
    }
    return profile.name(solutions::Lang::en) + " was restored to its factory state";
}

} // namespace qx::restore
