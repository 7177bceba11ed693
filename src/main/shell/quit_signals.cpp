#include "shell/quit_signals.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace orvanta::shell {

namespace {

// GLib's own signal sources cannot watch SIGQUIT, so the handler writes the signal to a pipe
// that the main loop watches (the only async-signal-safe way out of a handler).
constexpr std::array quit_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::atomic<int> write_fd{-1};

void on_signal(int signal_number) {
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    ssize_t ignored = ::write(write_fd.load(), &byte, 1);
    (void)ignored;
    errno = saved_errno;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> on_quit) : m_on_quit(std::move(on_quit)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no signal pipe");
    m_read_end.reset(fds[0]);
    m_write_end.reset(fds[1]);
    write_fd = m_write_end.get();
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (int signal_number : quit_signals)
        ::sigaction(signal_number, &action, nullptr);
    m_source = g_unix_fd_add(m_read_end.get(), G_IO_IN, &QuitSignals::on_readable, this);
}

QuitSignals::~QuitSignals() {
    // Back to the defaults: a signal from here on ends the process as it would have.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal_number : quit_signals)
        ::sigaction(signal_number, &defaults, nullptr);
    write_fd = -1;
    if (m_source) g_source_remove(m_source);
}

gboolean QuitSignals::on_readable(gint fd, GIOCondition, gpointer self) {
    unsigned char buffer[16];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            static_cast<QuitSignals*>(self)->m_on_quit();
    }
    return G_SOURCE_CONTINUE;
}

} // namespace orvanta::shell
