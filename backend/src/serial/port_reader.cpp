/*
 * Runs a thread that polls the port and an eventfd together. It passes each chunk it reads to the
 * bytes handler, and when a read ends or fails it closes the port, releases the claim and calls
 * the gone handler. The mutex orders close_port against write_all, and m_alive makes writes fail
 * once the port is closed. The destructor signals the eventfd, joins the thread, then closes the
 * eventfd and the port.
 */
#include "serial/port_reader.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qx::serial {

PortReader::PortReader(PortClaim claim, TtyPort port, OnBytes on_bytes, OnGone on_gone)
    : m_path(port.path()), m_claim(std::move(claim)), m_port(std::move(port)),
      m_on_bytes(std::move(on_bytes)), m_on_gone(std::move(on_gone)),
      m_stop_fd(eventfd(0, EFD_CLOEXEC)), m_thread([this] { run(); }) {}

PortReader::~PortReader() {
    std::uint64_t one = 1;
    if (write(m_stop_fd, &one, sizeof one) < 0) { /* the thread sees the closed port anyway */
    }
    if (m_thread.joinable()) m_thread.join();
    close(m_stop_fd);
    close_port();
}

void PortReader::close_port() {
    std::lock_guard lock(m_mutex);
    m_alive = false;
    m_port.close();
    m_claim.release();
}

void PortReader::run() {
    char buffer[65536];
    for (;;) {
        pollfd watched[2] = {{m_stop_fd, POLLIN, 0}, {m_port.fd(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop signal takes precedence over pending port data, so the destructor's join does not
        // wait on further reads.
        if (watched[0].revents) return;
        auto count = read(m_port.fd(), buffer, sizeof buffer);
        if (count > 0) {
            m_on_bytes(std::string_view(buffer, count));
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        break; // end of file, EIO or a hang-up: the device is gone
    }
    close_port();
    // The gone handler runs on the reader thread, after the port is already closed and its claim
    // released.
    m_on_gone("The device on " + m_path + " disconnected");
}

bool PortReader::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Holding the lock for the whole write keeps close_port from closing the descriptor mid-write;
    // the deadline counts from before the lock is taken.
    std::lock_guard lock(m_mutex);
    while (!bytes.empty()) {
        if (!m_alive) return false;
        auto count = write(m_port.fd(), bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd writable{m_port.fd(), POLLOUT, 0};
        // Waits for room only as long as the deadline allows; e.g. with 200 ms left the poll waits
        // at most 200 ms before the loop tries again.
        poll(&writable, 1, static_cast<int>(left.count()));
    }
    return true;
}

} // namespace qx::serial
