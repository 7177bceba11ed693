/*
 * Starts a Python test pattern on a free port and learns its URL from the first line it prints,
 * which must begin with "ready ". The destructor and a failed start both hand the pid to
 * end_child. child_processes scans /proc for a parent's living children of a given name.
 */
#include "support/rtsp_test_source.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_ending.h"
#include "support/http_client.h"

extern char** environ;

namespace qx::testing {
namespace {

std::filesystem::path source_script() {
    // The demo solution's stand-in camera: the same source users run without hardware.
    return std::filesystem::path(QX_TEST_FIXTURES_DIR) / ".." / ".." / ".." / "solutions" /
           "live_preview_demo" / "deploy" / "scripts" / "stand_in_camera.py";
}

} // namespace

RtspTestSource::RtspTestSource(int fps) {
    m_port = free_port();
    int out[2];
    // The child's stdout goes to this pipe. O_CLOEXEC keeps the parent's own copies of the pipe
    // ends out of the child, while the dup2 file action still gives the child its stdout.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> arguments = {"/usr/bin/python3",
                                          source_script().string(),
                                          "--port",
                                          std::to_string(m_port),
                                          "--fps",
                                          std::to_string(fps),
                                          "--width",
                                          "320",
                                          "--height",
                                          "240"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failed) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the RTSP test source");
    }
    std::string line;
    pollfd watch{out[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads until a whole line has arrived, the child closes its output, or 10 s pass.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&watch, 1, 100) <= 0) continue;
        char buffer[256];
        auto got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    // A child that printed something else, or nothing, is ended, and its output goes into the
    // error.
    if (!line.starts_with("ready ")) {
        end();
        throw std::runtime_error("the RTSP test source did not start: " + line);
    }
    // Drops the six characters of "ready " and the newline, so "ready X\n" gives X. Anything after
    // the first line is ignored.
    m_url = line.substr(6, line.find('\n') - 6);
}

RtspTestSource::~RtspTestSource() {
    end();
}

void RtspTestSource::end() {
    end_child(m_pid);
}

// Reads /proc/<pid>/stat for every numeric entry.
std::vector<pid_t> child_processes(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto pid_text = entry.path().filename().string();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string content((std::istreambuf_iterator<char>(stat)), {});
        // The name lies between the first "(" and the last ")", since the name itself may contain
        // parentheses or spaces.
        auto open = content.find('('), close = content.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = content.substr(open + 1, close - open - 1);
        // After ") ": state, then the parent's pid.
        std::istringstream rest(content.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // Zombies are skipped, so a child that exited but has not been reaped does not count as
        // running.
        if (comm == name && ppid == parent && state != 'Z')
            found.push_back(static_cast<pid_t>(std::stoi(pid_text)));
    }
    return found;
}

} // namespace qx::testing
