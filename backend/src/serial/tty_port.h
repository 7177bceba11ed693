// Opening a serial port for a session. Only tty character devices are ever opened: the
// path is checked before the open (character device of the tty class, never the
// controlling terminal or the pty multiplexer) and again on the opened descriptor, so a
// regular file, a socket, a FIFO or a device such as /dev/mem is refused without opening.
// The port is opened without becoming our controlling terminal, non-blocking, for our
// exclusive use, and set to raw 8N1 at the asked speed.
#pragma once

#include <string>

namespace qx::serial {

// Speeds the termios interface offers, 50 to 4000000 baud.
bool is_supported_baud(int baud);

class TtyPort {
public:
    // Throws http::HttpError: 400 for a path that is no serial port or an unsupported
    // speed, 404 when it does not exist, 403 without permission, 409 when another
    // program holds it exclusively.
    static TtyPort open(const std::string& path, int baud);

    TtyPort(TtyPort&& other) noexcept;
    TtyPort& operator=(TtyPort&& other) noexcept;
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;
    ~TtyPort();

    int fd() const noexcept { return m_fd; }
    const std::string& path() const noexcept { return m_path; }
    void close() noexcept;

private:
    TtyPort(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    std::string m_path;
};

} // namespace qx::serial
