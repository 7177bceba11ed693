/*
 * Opens a serial device only after two checks on the path. A stat before opening must show a
 * character device of the tty class, and an fstat on the opened descriptor must show the same
 * device number and a terminal. Speeds come from a table that pairs baud numbers with termios
 * codes. After the checks the descriptor is made exclusive and set to raw mode, and every refusal
 * is an http::HttpError whose status says why. TtyPort owns the descriptor and closes it on
 * destruction or move-assignment.
 */
#include "serial/tty_port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

#include "server/http.h"

namespace qx::serial {
namespace {

struct Speed {
    int baud;
    speed_t code;
};

// Only these exact rates are accepted; any other number, e.g. 14400, is refused rather than
// rounded to a neighbour.
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Unix98 pseudo-terminal slaves (/dev/pts/N); they have no sysfs entry.
constexpr unsigned kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143;
// /dev/tty, /dev/console and /dev/ptmx: never a device port.
constexpr unsigned kTtyAuxMajor = 5;

// Checks the major number first: pty slaves are accepted without sysfs and major 5 is refused. Any
// other device is accepted only if its sysfs subsystem link ends in "tty".
bool is_tty_class(dev_t device) {
    auto major_number = major(device);
    if (major_number >= kPtySlaveMajorFirst && major_number <= kPtySlaveMajorLast) return true;
    if (major_number == kTtyAuxMajor) return false;
    std::error_code error;
    auto subsystem =
        std::filesystem::read_symlink("/sys/dev/char/" + std::to_string(major_number) + ":" +
                                          std::to_string(minor(device)) + "/subsystem",
                                      error);
    // A device with no sysfs entry, or whose link cannot be read, is refused.
    return !error && subsystem.filename() == "tty";
}

[[noreturn]] void refuse_not_serial(const std::string& path) {
    throw http::HttpError(400, path + " is not a serial port (a tty character device)");
}

void set_raw(int fd, speed_t speed, const std::string& path) {
    termios settings{};
    // tcgetattr fails on a descriptor that is no terminal, which is reported as not a serial port.
    if (tcgetattr(fd, &settings) != 0) refuse_not_serial(path);
    cfmakeraw(&settings);
    // CLOCAL ignores modem control lines and CREAD enables the receiver. Clearing CSTOPB and
    // CRTSCTS gives one stop bit and no hardware flow control, which completes the 8N1 begun by
    // cfmakeraw's eight data bits and no parity.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CSTOPB | CRTSCTS);
    // VMIN and VTIME of zero make each read return at once, with 0 when nothing is waiting.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        throw http::HttpError(400, "Cannot configure " + path + ": " + std::strerror(errno));
    tcflush(fd, TCIFLUSH); // nothing from before this session
}

} // namespace

bool is_supported_baud(int baud) {
    for (const auto& speed : kSpeeds)
        if (speed.baud == baud) return true;
    return false;
}

TtyPort TtyPort::open(const std::string& path, int baud) {
    if (path.empty() || path.front() != '/')
        throw http::HttpError(400,
                              "A serial port is given by its absolute path, e.g. /dev/ttyUSB0");
    const Speed* speed = nullptr;
    for (const auto& candidate : kSpeeds)
        if (candidate.baud == baud) speed = &candidate;
    if (!speed) throw http::HttpError(400, "Unsupported baud rate " + std::to_string(baud));

    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        // stat fails with EACCES when a directory on the path cannot be searched; every other
        // failure is reported as not found.
        if (errno == EACCES) throw http::HttpError(403, "No permission to reach " + path);
        throw http::HttpError(404, "Serial port " + path + " not found");
    }
    if (!S_ISCHR(before.st_mode) || !is_tty_class(before.st_rdev)) refuse_not_serial(path);

    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == EACCES || error == EPERM)
            throw http::HttpError(403, "No permission to open " + path +
                                           " (is your user in the dialout group?)");
        if (error == EBUSY)
            throw http::HttpError(409, "Serial port " + path + " is in use by another program");
        if (error == ENOENT || error == ENXIO || error == ENODEV)
            throw http::HttpError(404, "Serial port " + path + " not found");
        throw http::HttpError(400, "Cannot open " + path + ": " + std::strerror(error));
    }
    // Wrapping the descriptor straight away means each throw below closes it through the
    // destructor.
    TtyPort port(fd, path);
    // The node may have been swapped between the check and the open.
    struct stat after {};
    // Comparing st_rdev ties the opened descriptor to the device the stat check approved.
    if (fstat(fd, &after) != 0 || !S_ISCHR(after.st_mode) || after.st_rdev != before.st_rdev ||
        !isatty(fd))
        refuse_not_serial(path);
    // With TIOCEXCL set, further opens of this tty fail with EBUSY, which the open above turns
    // into 409 for another program.
    ioctl(fd, TIOCEXCL); // no other program opens it while we use it
    set_raw(fd, speed->code, path);
    return port;
}

TtyPort::TtyPort(TtyPort&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

TtyPort& TtyPort::operator=(TtyPort&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

TtyPort::~TtyPort() {
    close();
}

void TtyPort::close() noexcept {
    // std::exchange sets m_fd to -1 before the descriptor is closed, so repeated close calls, and
    // the destructor of a moved-from port, do nothing.
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

} // namespace qx::serial
