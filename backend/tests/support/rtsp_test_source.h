// The demo solution's stand-in camera (an RTSP test pattern) on a free loopback port, for the
// relay's tests: started with the object, ended (SIGTERM, then SIGKILL) with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx::testing {

class RtspTestSource {
public:
    // Waits (up to 10 s) until it listens; throws std::runtime_error when it does not.
    explicit RtspTestSource(int fps = 10);
    ~RtspTestSource();
    RtspTestSource(const RtspTestSource&) = delete;
    RtspTestSource& operator=(const RtspTestSource&) = delete;

    const std::string& url() const { return m_url; }
    std::uint16_t port() const { return m_port; }

private:
    void end();

    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    std::string m_url;
};

// Pids of the running processes whose parent is `parent` and whose name is `name`.
std::vector<pid_t> child_processes(pid_t parent, const std::string& name);

} // namespace qx::testing
