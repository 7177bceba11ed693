/*
 * Turns the system's serial ports into restore ports, marking which belong to a Himax chip and
 * which USB device each sits on, and pairs the two ports of one board. For each USB tty the Linux
 * sysfs tree is read. The tty's device link is resolved and walked up to the directory holding
 * bInterfaceNumber. That directory's interface file gives the name that names_himax_chip tests,
 * and its parent is the USB device. companion_port pairs ports by their PortOwners key and by that
 * USB device path.
 */
#include "restore/restore_ports.h"

#include <filesystem>
#include <fstream>

#include "serial/port_owners.h"

namespace qx::restore {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // A missing file yields an empty string, and text longer than 256 characters is cut.
    return line.size() > 256 ? line.substr(0, 256) : line;
}

// The sysfs directory of the USB interface behind a tty, if it has one.
std::optional<fs::path> interface_dir(const std::string& device) {
    std::error_code error;
    // Canonicalising first follows symlinks to the real tty name, which is what /sys/class/tty is
    // indexed by.
    auto name = fs::path(fs::canonical(device, error)).filename();
    if (error || name.empty()) return std::nullopt;
    auto dir = fs::canonical(fs::path("/sys/class/tty") / name / "device", error);
    if (error) return std::nullopt;
    // ttyUSB sits one level below its interface, ttyACM is the interface itself.
    for (int up = 0; up < 2 && !dir.empty(); ++up, dir = dir.parent_path())
        if (fs::exists(dir / "bInterfaceNumber", error)) return dir;
    return std::nullopt;
}

} // namespace

std::string usb_interface_name(const std::string& device) {
    auto dir = interface_dir(device);
    return dir ? first_line(*dir / "interface") : std::string();
}

bool names_himax_chip(const std::string& text) {
    auto folded = lower(text);
    // Matches "himax" or "we2" anywhere in the text, ignoring ASCII case.
    return folded.find("himax") != std::string::npos || folded.find("we2") != std::string::npos;
}

std::vector<RestorePort> restore_ports_from(const std::vector<devices::SerialPort>& ports) {
    std::vector<RestorePort> list;
    for (const auto& port : ports) {
        RestorePort entry{port.device, port.description, false, port.usb_device};
        auto interface = port.usb ? usb_interface_name(port.device) : std::string();
        entry.is_himax =
            interface.empty() ? names_himax_chip(port.description) : names_himax_chip(interface);
        if (entry.usb_device.empty() && port.usb) {
            // If the enumerator gave no USB device, the interface directory's parent is used
            // instead, so companion_port can still pair the ports.
            if (auto dir = interface_dir(port.device)) entry.usb_device = dir->parent_path();
        }
        list.push_back(std::move(entry));
    }
    return list;
}

std::vector<RestorePort> list_restore_ports() {
    return restore_ports_from(devices::list_serial_ports());
}

std::optional<std::string> companion_port(const std::vector<RestorePort>& ports,
                                          const std::string& port, bool himax) {
    // Ports are compared by PortOwners key rather than by raw path string; if several entries
    // share the key, the last one is taken.
    auto key = serial::PortOwners::key_of(port);
    const RestorePort* chosen = nullptr;
    for (const auto& entry : ports)
        if (serial::PortOwners::key_of(entry.device) == key) chosen = &entry;
    // A port that is not listed, or that has no USB device, has no companion.
    if (!chosen || chosen->usb_device.empty()) return std::nullopt;
    for (const auto& entry : ports)
        if (&entry != chosen && entry.usb_device == chosen->usb_device && entry.is_himax == himax)
            return entry.device;
    return std::nullopt;
}

} // namespace qx::restore
