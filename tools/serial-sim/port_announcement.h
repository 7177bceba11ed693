// Announces the simulator's port to the service's port listing, which does not see ptys:
// writes "$XDG_RUNTIME_DIR/orvanta-serial-ports/<pid>" ("<path>\t<description>[\t<usb device>]\n")
// and removes it again when the simulator ends. Nothing is written without XDG_RUNTIME_DIR.
#pragma once

#include <filesystem>
#include <string>

namespace sim {

class PortAnnouncement {
public:
    PortAnnouncement(const std::string& port_path, const std::string& description,
                     const std::string& usb_device = {});
    ~PortAnnouncement();
    PortAnnouncement(const PortAnnouncement&) = delete;
    PortAnnouncement& operator=(const PortAnnouncement&) = delete;

private:
    std::filesystem::path m_file;
};

} // namespace sim
