/*
 * Runs a helper program with a free port appended to its arguments. It then polls every 20 ms
 * until that port accepts connections, and fails if the child exits first or 10 s pass. The
 * destructor hands the pid to end_child. port_accepts is the probe, and other tests can use it
 * too.
 */
#include "support/script_process.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/child_ending.h"
#include "support/http_client.h"

namespace qx::testing {

using namespace std::chrono_literals;

bool port_accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The probe only connects and sends no data. Closing right away frees its socket.
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

ScriptProcess::ScriptProcess(std::vector<std::string> arguments) : m_port(free_port()) {
    arguments.push_back(std::to_string(m_port));
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    // In the child, execvp searches PATH for argv[0]. Exit code 127 marks a program that could not
    // be run.
    if (m_pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
        if (port_accepts(m_port)) return;
        int status = 0;
        // The child has already exited and is reaped by this waitpid, so its pid is dropped rather
        // than ended later.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error(arguments.front() + " ended before it listened");
        }
        std::this_thread::sleep_for(20ms);
    }
    stop();
    throw std::runtime_error(arguments.front() + " did not listen within 10 s");
}

ScriptProcess::~ScriptProcess() {
    stop();
}

void ScriptProcess::stop() {
    end_child(m_pid);
}

} // namespace qx::testing
