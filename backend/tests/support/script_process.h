// A helper program (a small Python service) run for the length of a test: started with
// its port as the last argument, waited for until the port accepts connections, stopped
// (SIGTERM, then SIGKILL) and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx::testing {

class ScriptProcess {
public:
    // Runs `arguments` + the chosen port; throws when the port does not open within 10 s.
    explicit ScriptProcess(std::vector<std::string> arguments);
    ~ScriptProcess();
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    void stop();

    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

// True when something accepts TCP connections on 127.0.0.1:port.
bool port_accepts(std::uint16_t port);

} // namespace qx::testing
