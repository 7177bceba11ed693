// Runs tools/serial-device-sim for tests: starts a mode, reads the "PORT <path>" line and
// stops the simulator (SIGTERM, then waits) when the object goes away. `unplug` kills it
// at once, as pulling the cable would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::testing {

class DeviceSimulator {
public:
    DeviceSimulator(const std::string& mode, const std::vector<std::string>& options = {});
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    const std::string& port() const { return m_port; }
    void unplug();

private:
    pid_t m_pid = -1;
    std::string m_port;
};

} // namespace qx::testing
