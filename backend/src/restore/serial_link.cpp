#include "restore/serial_link.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace qx::restore {
namespace {

using Clock = std::chrono::steady_clock;

// Waits in short slices so that a stop request is seen within 100 ms.
short wait_for(int fd, short events, Clock::time_point deadline, const std::stop_token& stop) {
    for (;;) {
        if (stop.stop_requested()) throw LinkError("The operation was stopped");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return 0;
        pollfd watched{fd, events, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(std::min<long>(left.count(), 100)));
        if (ready < 0 && errno != EINTR) throw LinkError(std::string("poll: ") + strerror(errno));
        if (ready <= 0) continue;
        // A reader still reads after a hang-up: what the device sent before it went (a
        // receiver's last answer) comes first, then the read reports the end.
        if ((events & POLLIN) == 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)))
            throw DeviceGone();
        return watched.revents;
    }
}

} // namespace

void SerialLink::write(std::string_view bytes, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        // Write first and wait only when the port is full: one system call per block.
        auto count = ::write(m_fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                if (!wait_for(m_fd, POLLOUT, deadline, m_stop))
                    throw LinkError("The device does not take data (write timed out)");
                continue;
            }
            {
                if (errno == EIO) throw DeviceGone();
                throw LinkError(std::string("write: ") + strerror(errno));
            }
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

std::string SerialLink::read_some(std::chrono::milliseconds timeout) {
    if (!m_unread.empty()) return std::exchange(m_unread, {});
    if (!wait_for(m_fd, POLLIN, Clock::now() + timeout, m_stop)) return {};
    char buffer[4096];
    auto count = ::read(m_fd, buffer, sizeof buffer);
    if (count < 0) {
        if (errno == EAGAIN || errno == EINTR) return {};
        if (errno == EIO) throw DeviceGone();
        throw LinkError(std::string("read: ") + strerror(errno));
    }
    if (count == 0) throw DeviceGone();
    return std::string(buffer, static_cast<std::size_t>(count));
}

void SerialLink::discard_input() {
    m_unread.clear();
    ::tcflush(m_fd, TCIFLUSH);
}

void SerialLink::set_modem_lines(bool dtr, bool rts) {
    int lines = 0;
    if (::ioctl(m_fd, TIOCMGET, &lines) != 0) return; // no modem lines (pseudo-terminal)
    lines = dtr ? lines | TIOCM_DTR : lines & ~TIOCM_DTR;
    lines = rts ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
    ::ioctl(m_fd, TIOCMSET, &lines);
}

} // namespace qx::restore
