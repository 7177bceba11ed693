// Serial ports of this machine (libserialport) and of a remote one (a fixed listing run
// over SSH), in the shapes the deploy page reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::devices {

struct SerialPort {
    std::string device;      // "/dev/ttyUSB0"
    std::string description; // "CP2102 USB to UART Bridge Controller"
    std::optional<int> vid;  // USB vendor id
    std::optional<int> pid;  // USB product id
    bool usb = false;
    // What tells ports of one USB device apart from others: the device's sysfs path, or
    // the name a simulator announces; empty when unknown.
    std::string usb_device;
};

std::vector<SerialPort> list_serial_ports();

// "0x1a86": four lower-case hex digits with the 0x prefix.
std::string usb_id_text(int id);

// [{device, description, vid, pid}] (GET /api/devices/ports); ids as "0x…" or null.
nlohmann::json ports_json(const std::vector<SerialPort>& ports);
// {ports: [{device, description, preferred}]}: the first USB port is preferred.
nlohmann::json serial_port_choices(const std::vector<SerialPort>& ports);

// The remote listing: one "device<TAB>description" line per port.
extern const char* const remote_serial_listing;
std::vector<SerialPort> parse_remote_listing(const std::string& output);

} // namespace qx::devices
