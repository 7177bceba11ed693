/*
 * Starts the program's binary as a child process whose standard streams are files in a fresh
 * temporary directory. The file "in" is written before the fork and becomes standard input, while
 * "out" and "err" collect what the child prints. output() rereads "out" on each call, so
 * wait_for_output sees text while the child still runs. finish() reaps the child and returns its
 * status with both files. The destructor ends a child that still runs and removes the directory,
 * so an unfinished CliProcess still leaves nothing behind.
 */
#include "support/cli_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/child_ending.h"
#include "support/service_process.h"

extern char** environ;

namespace qx::testing {

CliProcess::CliProcess(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       const std::string& input) {
    // mkdtemp replaces the six X's in place, so the array must be writable; afterwards it holds
    // the directory's path.
    char pattern[] = "/tmp/qx-cli-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    write_text(m_dir + "/in", input);
    std::vector<std::string> argv_text = {quorvex_binary().string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> merged;
    // The child's environment is ours with `environment` laid over it: names from `environment`
    // win, and the map holds each name once.
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment)
        merged[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged)
        env_text.push_back(name + "=" + value);
    // These pointers point into argv_text and env_text, which stay alive until execve copies them.
    std::vector<char*> argv, envp;
    for (auto& text : argv_text)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : env_text)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    const auto in = m_dir + "/in", out = m_dir + "/out", err = m_dir + "/err";
    m_pid = ::fork();
    // In the child, the three files replace descriptors 0, 1 and 2 before execve. 127 is the exit
    // status when the binary cannot be run.
    if (m_pid == 0) {
        ::setsid(); // no controlling terminal: the command cannot ask questions
        ::dup2(::open(in.c_str(), O_RDONLY), 0);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

// end_child does nothing when finish already reaped the child, because m_pid is then -1.
CliProcess::~CliProcess() {
    end_child(m_pid);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

// Empty before the child has created "out".
std::string CliProcess::output() const {
    std::error_code error;
    return std::filesystem::exists(m_dir + "/out", error) ? read_text(m_dir + "/out") : "";
}

// Polls every 50 ms, reading the whole output again each time.
bool CliProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void CliProcess::signal(int number) {
    if (m_pid > 0) ::kill(m_pid, number);
}

// A child that exits gives its exit status. One ended by a signal gives 128 plus the signal
// number, e.g. 143 for SIGTERM. Past the deadline the child is ended with end_child and the status
// stays -1.
CliResult CliProcess::finish(std::chrono::milliseconds limit) {
    CliResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (m_pid > 0) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            end_child(m_pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.out = output();
    result.err = read_text(m_dir + "/err");
    return result;
}

// The temporary is destroyed after finish(), so its destructor only removes the directory.
CliResult run_cli(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment, const std::string& input) {
    return CliProcess(arguments, environment, input).finish();
}

} // namespace qx::testing
