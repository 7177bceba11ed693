/*
 * Opens a pty master for the simulated device and keeps the slave end open itself, in raw mode.
 * The master is made non-blocking, so a read from it returns at once when no bytes are waiting.
 */
#include "pseudo_terminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

PseudoTerminal::PseudoTerminal() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") +
                                 std::strerror(errno));
    // ptsname returns a static buffer, so the name is copied into m_port at once.
    m_port = ptsname(m_master);
    m_port_keeper = open(m_port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_port_keeper < 0)
        throw std::runtime_error("cannot open " + m_port + ": " + std::strerror(errno));
    termios settings{};
    tcgetattr(m_port_keeper, &settings);
    cfmakeraw(&settings);
    tcsetattr(m_port_keeper, TCSANOW, &settings);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
    if (m_port_keeper >= 0) close(m_port_keeper);
    if (m_master >= 0) close(m_master);
}

} // namespace sim
