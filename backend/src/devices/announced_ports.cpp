/*
 * Reads the files that running serial device simulators leave in a per-user runtime directory, and
 * turns each into a SerialPort. A file is kept only when its name is a pid and the file and
 * /proc/<pid> belong to the real user. The announced device must also be a /dev/pts character
 * device owned by that user. Unreadable or rejected files are skipped silently.
 */
#include "devices/announced_ports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qx::devices {

namespace fs = std::filesystem;

namespace {

// stat follows symlinks; the file type bits and the owner are both compared, against the real uid
// from getuid().
bool owned_by_us(const fs::path& path, mode_t type) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type &&
           info.st_uid == ::getuid();
}

bool is_process_id(const std::string& name) {
    // All digits and at most ten of them, so a long digit run is refused before it becomes a /proc
    // path.
    return !name.empty() && name.size() <= 10 &&
           name.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

fs::path announced_ports_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    return fs::path(runtime) / "orvanta-serial-ports";
}

std::vector<SerialPort> list_announced_ports(const fs::path& dir) {
    std::vector<SerialPort> ports;
    std::error_code error;
    // Errors from is_directory and the iterator go into error; an unreadable directory just yields
    // no ports.
    if (dir.empty() || !fs::is_directory(dir, error)) return ports;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        auto pid = entry.path().filename().string();
        // A stale file of a simulator that was killed hard names a process that is gone.
        if (!is_process_id(pid) || !owned_by_us(entry.path(), S_IFREG) ||
            !owned_by_us(fs::path("/proc") / pid, S_IFDIR))
            continue;
        std::ifstream file(entry.path());
        std::string line;
        // Only the first line counts; an empty file or a line over 512 characters drops the entry.
        if (!std::getline(file, line) || line.size() > 512) continue;
        auto tab = line.find('\t');
        SerialPort port;
        port.device = line.substr(0, tab);
        if (tab != std::string::npos) {
            // An optional third field names the simulated USB device the port belongs to.
            auto second = line.find('\t', tab + 1);
            // Example: "/dev/pts/4\tSim board\tusb1" gives device /dev/pts/4, description "Sim
            // board" and usb_device usb1; without a tab the whole line is the device.
            port.description = line.substr(tab + 1, second == std::string::npos ? std::string::npos
                                                                                : second - tab - 1);
            if (second != std::string::npos) port.usb_device = line.substr(second + 1);
        }
        // Refusing ".." keeps a path such as /dev/pts/../x from passing the prefix test.
        if (!port.device.starts_with("/dev/pts/") || port.device.find("..") != std::string::npos ||
            !owned_by_us(port.device, S_IFCHR))
            continue;
        ports.push_back(std::move(port));
    }
    return ports;
}

} // namespace qx::devices
