/*
 * Spawns the serial device simulator with its standard output on a pipe and reads its first line
 * for the port path. The destructor and unplug both reap the child. unplug sets the pid to -1, so
 * the destructor then does nothing.
 */
#include "support/device_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace qx::testing {

DeviceSimulator::DeviceSimulator(const std::string& mode, const std::vector<std::string>& options) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the simulator except the dup2 copy on its standard
    // output. The parent closes its write end, so a dying simulator gives end of file.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> words = {QX_TEST_SERIAL_SIM_BIN, mode};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (failed != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start the simulator");
    }
    std::string line;
    char byte;
    // Reads one byte at a time so nothing past the first newline is taken; each byte may wait up
    // to 5 s.
    pollfd wait{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&wait, 1, 5000) > 0 &&
           read(out[0], &byte, 1) == 1)
        line += byte;
    close(out[0]);
    if (!line.starts_with("PORT /") || line.back() != '\n') {
        unplug();
        throw std::runtime_error("the simulator printed no port: " + line);
    }
    // Drops "PORT " and the newline: "PORT /dev/pts/3\n" (16 bytes) gives substr(5, 10), which is
    // "/dev/pts/3".
    m_port = line.substr(5, line.size() - 6);
}

// Waits without a limit for the simulator to end after SIGTERM.
DeviceSimulator::~DeviceSimulator() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

void DeviceSimulator::unplug() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace qx::testing
