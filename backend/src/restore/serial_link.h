// The byte stream a flasher talks over: an open serial port with deadlines on every read
// and write, the modem lines that reset a board, and a clear error when the device goes
// away (unplugged: the port reports a hang-up or an I/O error).
#pragma once

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace qx::restore {

// The device stopped answering or vanished; the message says which.
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port reported a hang-up or an I/O error: the device was unplugged.
class DeviceGone : public LinkError {
public:
    DeviceGone() : LinkError("The device was disconnected") {}
};

class SerialLink {
public:
    // `fd` is borrowed: it stays open and owned by the caller. `stop` ends waits early.
    explicit SerialLink(int fd, std::stop_token stop = {}) : m_fd(fd), m_stop(std::move(stop)) {}

    void write(std::string_view bytes, std::chrono::milliseconds timeout);
    // Whatever arrives within `timeout` (may be empty); throws LinkError when the port is gone.
    std::string read_some(std::chrono::milliseconds timeout);
    // Hands bytes read too early back: the next read_some returns them first.
    void unread(std::string_view bytes) { m_unread.insert(0, bytes); }
    // Drops what arrived and was not read yet.
    void discard_input();
    // Sets DTR and RTS (true = asserted). Pseudo-terminals have no modem lines: ignored there.
    void set_modem_lines(bool dtr, bool rts);

private:
    int m_fd;
    std::stop_token m_stop;
    std::string m_unread;
};

} // namespace qx::restore
