// serial-device-sim: a simulated serial device on its own pseudo-terminal, for tests, demos
// and device makers. Prints "PORT <path>" first, then behaves as the chosen device until
// SIGTERM (or SIGINT).
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "device.h"
#include "port_announcement.h"
#include "pseudo_terminal.h"

namespace {

using namespace sim;

// The text comes from the mode table, with each option's value word, meaning and fallback, so it
// stays in step with the table.
void print_help(std::ostream& out) {
    out << "usage: serial-device-sim MODE [--OPTION VALUE]...\n"
           "Creates a pseudo-terminal, prints \"PORT <path>\" as the first line, then acts as\n"
           "the device MODE on it until SIGTERM. Open <path> like a USB serial port (any\n"
           "speed). Protocols: docs/serial-protocols.md.\n"
           "While it runs, the port is announced in $XDG_RUNTIME_DIR/orvanta-serial-ports/<pid>\n"
           "so that the app's serial port lists show it (ptys are not listed otherwise).\n\n"
           "modes:\n";
    for (const auto& mode : modes()) {
        out << "  " << mode.name << ": " << mode.summary << "\n";
        for (const auto& option : mode.options)
            out << "      --" << option.name << (option.value.empty() ? "" : " " + option.value)
                << "  " << option.meaning << " (default: \"" << option.fallback << "\")\n";
    }
}

// Output queued for the port; written as the port's reader takes it.
class QueuedLink : public Link {
public:
    explicit QueuedLink(int fd) : m_fd(fd) {}
    // write tries to send at once, and what the pty does not take stays queued for later flush
    // calls from the poll loop.
    void write(std::string_view bytes) override {
        m_queue.append(bytes);
        flush();
    }
    std::size_t pending() const override { return m_queue.size() - m_sent; }
    void flush() {
        while (pending() > 0) {
            auto count = ::write(m_fd, m_queue.data() + m_sent, pending());
            if (count <= 0) break; // full (EAGAIN) or no reader yet (EIO): poll says when
            m_sent += count;
        }
        // The queue is trimmed only once it is fully sent or more than 1 MiB has gone out, so
        // shifting the unsent rest is rare.
        if (m_sent == m_queue.size() || m_sent > (1 << 20)) {
            m_queue.erase(0, m_sent);
            m_sent = 0;
        }
    }

private:
    int m_fd;
    std::string m_queue;
    std::size_t m_sent = 0;
};

int run(const Mode& mode, const Options& options) {
    auto device = mode.create(options, mode);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // SIGTERM and SIGINT are blocked so that they arrive only through signal_fd, which poll
    // watches. The loop then breaks and run returns normally.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    // With SIGPIPE ignored, a write to a closed reader returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    PseudoTerminal terminal;
    auto description = device->port_description();
    if (description.empty()) description = "Serial device simulator (" + mode.name + ")";
    PortAnnouncement announcement(terminal.port_path(), description, device->usb_device());
    // std::endl flushes, so a reader of stdout has the path before any device output.
    std::cout << "PORT " << terminal.port_path() << std::endl;
    QueuedLink link(terminal.device_fd());
    device->start(link);

    auto next_tick = std::chrono::steady_clock::now();
    if (auto interval = device->tick_interval()) next_tick += *interval;
    char buffer[65536];
    for (;;) {
        pollfd watched[2] = {
            {signal_fd, POLLIN, 0},
            {terminal.device_fd(), short(POLLIN | (link.pending() > 0 ? POLLOUT : 0)), 0}};
        int timeout = -1;
        // Without ticks, poll waits with no timeout. With ticks, it waits until next_tick, or 0 ms
        // if that is already past.
        if (device->tick_interval()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                next_tick - std::chrono::steady_clock::now());
            timeout = std::max<int>(0, wait.count());
        }
        if (poll(watched, 2, timeout) < 0 && errno != EINTR) return 1;
        // A signal ends the loop before any pending input or tick is handled.
        if (watched[0].revents & POLLIN) break;
        if (watched[1].revents & POLLIN) {
            auto count = read(terminal.device_fd(), buffer, sizeof buffer);
            if (count > 0) device->receive(std::string_view(buffer, count), link);
        }
        // flush runs after every wake, which covers both POLLOUT and output that receive has just
        // queued.
        link.flush();
        if (auto interval = device->tick_interval();
            interval && std::chrono::steady_clock::now() >= next_tick) {
            device->tick(link);
            // For a 400 ms interval after a 1 s stall, the sum is still behind, so the next tick
            // is set 400 ms from now instead of firing several in a row.
            next_tick += *interval;
            // After a stall, do not race to catch up.
            if (next_tick < std::chrono::steady_clock::now())
                next_tick = std::chrono::steady_clock::now() + *interval;
        }
    }
    close(signal_fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        print_help(argc < 2 ? std::cerr : std::cout);
        // Without arguments, help goes to stderr with exit code 2. With --help or -h, it goes to
        // stdout with exit code 0.
        return argc < 2 ? 2 : 0;
    }
    const Mode* mode = nullptr;
    for (const auto& candidate : modes())
        if (candidate.name == argv[1]) mode = &candidate;
    if (!mode) {
        std::cerr << "serial-device-sim: unknown mode \"" << argv[1] << "\" (see --help)\n";
        return 2;
    }
    Options options;
    // Arguments are read as --NAME VALUE pairs, and a repeated option replaces the earlier value.
    for (int i = 2; i < argc; i += 2) {
        std::string name = argv[i];
        bool known = false;
        for (const auto& option : mode->options)
            known |= "--" + option.name == name;
        // --help in any option position prints help and exits 0, even after other options.
        if (name == "--help") {
            print_help(std::cout);
            return 0;
        }
        if (!known || i + 1 >= argc) {
            std::cerr << "serial-device-sim: " << (known ? "missing value for " : "unknown option ")
                      << name << " (see --help)\n";
            return 2;
        }
        // The key drops the two dashes, matching the OptionHelp names the lookups use.
        options[name.substr(2)] = argv[i + 1];
    }
    // Any exception escaping run, including create's refusal of bad options, is printed and gives
    // exit code 2.
    try {
        return run(*mode, options);
    } catch (const std::exception& error) {
        std::cerr << "serial-device-sim: " << error.what() << "\n";
        return 2;
    }
}
