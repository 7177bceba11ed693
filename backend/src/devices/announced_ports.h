// Pseudo-terminal ports announced by a running device simulator (tools/serial-device-sim).
// The kernel does not register ptys as serial ports, so a simulator writes one file per
// process, "<dir>/<pid>", holding "<pty path>\t<description>[\t<usb device>]\n", and removes it on
// exit. A port is listed only while the file, the process and the pty all belong to this user, the
// process still runs and the path is a /dev/pts character device.
#pragma once

#include <filesystem>
#include <vector>

#include "devices/serial_ports.h"

namespace qx::devices {

// $XDG_RUNTIME_DIR/orvanta-serial-ports; empty when XDG_RUNTIME_DIR is not set.
std::filesystem::path announced_ports_dir();

std::vector<SerialPort> list_announced_ports(const std::filesystem::path& dir);

} // namespace qx::devices
