// A held, open serial port read by a thread of its own: received bytes go to a handler;
// when the device disappears (hang-up, EIO) the handler for that is told, and the port is
// closed and released at once. Writes may come from any thread. Destroying the reader
// stops the thread and releases the port.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "serial/port_owners.h"
#include "serial/tty_port.h"

namespace qx::serial {

class PortReader {
public:
    using OnBytes = std::function<void(std::string_view)>;
    using OnGone = std::function<void(const std::string& why)>;

    PortReader(PortClaim claim, TtyPort port, OnBytes on_bytes, OnGone on_gone);
    ~PortReader();
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;

    // False when the device is gone or does not take the bytes within `timeout`.
    bool write_all(std::string_view bytes, std::chrono::milliseconds timeout);
    bool alive() const noexcept { return m_alive; }
    const std::string& path() const noexcept { return m_path; }

private:
    void run();
    void close_port();

    std::string m_path;
    std::mutex m_mutex; // the port and the claim
    PortClaim m_claim;
    TtyPort m_port;
    OnBytes m_on_bytes;
    OnGone m_on_gone;
    int m_stop_fd = -1;
    std::atomic<bool> m_alive{true};
    std::thread m_thread; // last: starts once the members above exist
};

} // namespace qx::serial
