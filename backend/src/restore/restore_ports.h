// Serial ports as the restore section lists them. A board with two chips shows two ports
// of one USB device; the port of the Himax WE2 chip is told by its USB interface name (a
// board's USB-serial bridge carries the same vendor and product ids on every interface),
// else by the port's description.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/serial_ports.h"

namespace qx::restore {

struct RestorePort {
    std::string device;
    std::string description;
    bool is_himax = false;
    std::string usb_device; // see devices::SerialPort::usb_device
};

// The USB interface name of a tty ("/dev/ttyACM1" -> sysfs interface string), if any.
std::string usb_interface_name(const std::string& device);
bool names_himax_chip(const std::string& text);

std::vector<RestorePort> restore_ports_from(const std::vector<devices::SerialPort>& ports);
std::vector<RestorePort> list_restore_ports();

// The other port of the same USB device, Himax or not as asked.
std::optional<std::string> companion_port(const std::vector<RestorePort>& ports,
                                          const std::string& port, bool himax);

} // namespace qx::restore
