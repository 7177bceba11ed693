/*
 * Writes one tab-separated line about this process's port into a per-pid file under the runtime
 * directory, and deletes the file on destruction. Every failure is silent: the constructor just
 * returns and m_file stays empty.
 */
#include "port_announcement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace sim {

PortAnnouncement::PortAnnouncement(const std::string& port_path, const std::string& description,
                                   const std::string& usb_device) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return;
    auto dir = std::filesystem::path(runtime) / "orvanta-serial-ports";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    ::chmod(dir.c_str(), 0700);
    auto file = dir / std::to_string(::getpid());
    // Written under a temporary name and renamed, so a listing never reads half a line.
    auto partial = dir / ("." + std::to_string(::getpid()));
    {
        std::ofstream out(partial, std::ios::trunc);
        out << port_path << '\t' << description;
        if (!usb_device.empty()) out << '\t' << usb_device;
        out << '\n';
        if (!out) return;
    }
    // m_file is set only once the rename succeeds, so after a failed write or rename the
    // destructor has nothing to remove.
    std::filesystem::rename(partial, file, error);
    if (!error) m_file = file;
}

PortAnnouncement::~PortAnnouncement() {
    std::error_code error;
    if (!m_file.empty()) std::filesystem::remove(m_file, error);
}

} // namespace sim
