/*
 * Gathers serial ports from the local libserialport scan plus announced ports, or from a remote
 * shell listing parsed line by line, and shapes any such list into the JSON the deploy page reads.
 * list_serial_ports and parse_remote_listing both produce SerialPort values that ports_json and
 * serial_port_choices then consume; neither of them fills usb_device.
 */
#include "devices/serial_ports.h"

#include "devices/announced_ports.h"

#include <libserialport.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace qx::devices {

// Fixed text, no request value in it: USB and on-board UARTs with their USB product name.
const char* const remote_serial_listing =
    "for d in /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/ttyTHS* /dev/serial0; do "
    "[ -e \"$d\" ] || continue; n=$(basename \"$(readlink -f \"$d\")\"); "
    "p=$(cat /sys/class/tty/$n/device/../product 2>/dev/null || "
    "cat /sys/class/tty/$n/device/../../product 2>/dev/null || true); "
    "printf '%s\\t%s\\n' \"$d\" \"$p\"; done";

std::vector<SerialPort> list_serial_ports() {
    struct sp_port** raw = nullptr;
    std::vector<SerialPort> ports;
    // A failed scan leaves raw null, so the loop runs zero times and unique_ptr never calls
    // sp_free_port_list on it; announced ports are still added.
    if (sp_list_ports(&raw) != SP_OK) raw = nullptr;
    std::unique_ptr<struct sp_port*, void (*)(struct sp_port**)> list(raw, sp_free_port_list);
    for (auto** port = raw; port && *port; ++port) {
        SerialPort entry;
        entry.device = sp_get_port_name(*port);
        if (const char* description = sp_get_port_description(*port))
            entry.description = description;
        entry.usb = sp_get_port_transport(*port) == SP_TRANSPORT_USB;
        int vid = 0, pid = 0;
        // Ids are read only for USB transport; other ports keep vid and pid empty, which
        // ports_json turns into null.
        if (entry.usb && sp_get_port_usb_vid_pid(*port, &vid, &pid) == SP_OK) {
            entry.vid = vid;
            entry.pid = pid;
        }
        ports.push_back(std::move(entry));
    }
    // Announced ports come after every scanned one, so a scanned USB port takes the preferred flag
    // in serial_port_choices before any announced one.
    for (auto& announced : list_announced_ports(announced_ports_dir()))
        ports.push_back(std::move(announced));
    return ports;
}

std::string usb_id_text(int id) {
    char text[16];
    // Only the low 16 bits are printed: 6790 gives "0x1a86", and -1 gives "0xffff".
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(id) & 0xffffu);
    return text;
}

nlohmann::json ports_json(const std::vector<SerialPort>& ports) {
    auto list = nlohmann::json::array();
    for (const auto& port : ports)
        list.push_back({{"device", port.device},
                        {"description", port.description},
                        {"vid", port.vid ? nlohmann::json(usb_id_text(*port.vid)) : nullptr},
                        {"pid", port.pid ? nlohmann::json(usb_id_text(*port.pid)) : nullptr}});
    return list;
}

nlohmann::json serial_port_choices(const std::vector<SerialPort>& ports) {
    auto list = nlohmann::json::array();
    bool preferred_given = false;
    for (const auto& port : ports) {
        // Only the first USB port in list order is marked; if no port is USB, none is preferred.
        bool preferred = port.usb && !preferred_given;
        preferred_given = preferred_given || preferred;
        list.push_back(
            {{"device", port.device}, {"description", port.description}, {"preferred", preferred}});
    }
    return {{"ports", list}};
}

std::vector<SerialPort> parse_remote_listing(const std::string& output) {
    std::vector<SerialPort> ports;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Lines that do not name a device are skipped.
        if (!line.starts_with("/dev/")) continue;
        auto tab = line.find('\t');
        SerialPort port;
        // With no tab, substr(0, npos) keeps the whole line as the device and the description
        // stays empty.
        port.device = line.substr(0, tab);
        if (tab != std::string::npos) port.description = line.substr(tab + 1);
        // The listing carries no transport, so USB is judged from the name: /dev/ttyACM0 counts,
        // /dev/ttyAMA0 and /dev/serial0 do not.
        port.usb = port.device.find("USB") != std::string::npos ||
                   port.device.find("ACM") != std::string::npos;
        ports.push_back(std::move(port));
    }
    return ports;
}

} // namespace qx::devices
