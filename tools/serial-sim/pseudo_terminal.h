// The simulated device's end of a pseudo-terminal. The simulator keeps the other end (the
// port) open itself, in raw mode, so that the device side never sees a hang-up while no
// program has the port open, and nothing written before is echoed back.
#pragma once

#include <string>

namespace sim {

class PseudoTerminal {
public:
    PseudoTerminal(); // throws std::runtime_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int device_fd() const noexcept { return m_master; }
    const std::string& port_path() const noexcept { return m_port; }

private:
    int m_master = -1;
    int m_port_keeper = -1;
    std::string m_port;
};

} // namespace sim
