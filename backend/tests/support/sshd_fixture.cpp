/*
 * Runs a throwaway OpenSSH server through child processes: run_program drives useradd, chpasswd,
 * chown and ssh-keygen, and start forks sshd itself. The constructor prepares the test user, its
 * environment file and an sshd_config in the fixture's directory, then calls change_host_key,
 * which is stop, new key, start. m_pid is -1 whenever no sshd is owned, so stop and the destructor
 * may run any number of times.
 */
#include "support/sshd_fixture.h"

#include "support/script_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kSshd = "/usr/sbin/sshd";

// Runs a program (argv) with `input` on its standard input; returns its exit status.
int run_program(const std::vector<std::string>& arguments, const std::string& input = "") {
    // `input` reaches the child's stdin through the pipe and is followed by end-of-file; output
    // and errors go to /dev/null. Gives -1 when the pipe fails or the child did not exit normally,
    // 127 when the program could not be started.
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[0], 0);
        ::close(fds[1]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    if (!input.empty()) (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string random_password() {
    // 56 characters, leaving out l, o, I, O, 0 and 1; sizeof also counts the terminating NUL,
    // hence the minus one.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device random;
    std::string password;
    for (int i = 0; i < 20; ++i)
        password += alphabet[random() % (sizeof alphabet - 1)];
    return password;
}

} // namespace

std::optional<std::string> SshdFixture::unavailable() {
    if (::geteuid() != 0) return "the sshd fixture needs root (it creates a test user)";
    if (::access(kSshd, X_OK) != 0) return std::string(kSshd) + " is not installed";
    return std::nullopt;
}

SshdFixture::SshdFixture(const std::map<std::string, std::string>& environment)
    : m_port(free_port()), m_password(random_password()) {
    if (auto reason = unavailable()) throw std::runtime_error(*reason);
    // useradd runs only when no user of that name exists; chpasswd runs every time, so a user left
    // by an earlier run gets this fixture's new password.
    if (!::getpwnam(m_user.c_str()) &&
        run_program({"useradd", "--create-home", "--shell", "/bin/bash", m_user}) != 0)
        throw std::runtime_error("useradd failed");
    if (run_program({"chpasswd"}, m_user + ":" + m_password + "\n") != 0)
        throw std::runtime_error("chpasswd failed");
    // A home left behind by an earlier user of that name may belong to another uid.
    std::filesystem::create_directories(home() / ".ssh");
    // One NAME=value line per entry, read by sshd because the config below sets
    // PermitUserEnvironment.
    std::string variables;
    for (const auto& [name, value] : environment)
        variables += name + "=" + value + "\n";
    write_text(home() / ".ssh" / "environment", variables);
    // These were made as root; "user:" with an empty group hands them to the user and its login
    // group.
    if (run_program({"chown", "-R", m_user + ":", home().string()}) != 0)
        throw std::runtime_error("chown of the test user's home failed");
    std::filesystem::create_directories("/run/sshd");
    // Loopback only, password logins for the test user alone; StrictModes no keeps the home's
    // ownership and modes from blocking logins.
    std::string config = "Port " + std::to_string(m_port) +
                         "\nListenAddress 127.0.0.1\n"
                         "HostKey " +
                         (m_dir.path() / "host_key").string() + "\nPidFile " +
                         (m_dir.path() / "sshd.pid").string() +
                         "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                         "UsePAM no\nPermitRootLogin no\nAllowUsers " +
                         m_user +
                         "\nStrictModes no\nPermitUserEnvironment yes\n"
                         "Subsystem sftp internal-sftp\n";
    write_text(m_dir.path() / "sshd_config", config);
    // No key exists yet, so this first call generates one and starts sshd; its stop does nothing
    // while m_pid is -1.
    change_host_key();
}

SshdFixture::~SshdFixture() {
    stop();
}

nlohmann::json SshdFixture::connection(const std::string& password) const {
    return {{"host", "127.0.0.1"}, {"port", m_port}, {"username", m_user}, {"password", password}};
}

std::filesystem::path SshdFixture::home() const {
    auto* entry = ::getpwnam(m_user.c_str());
    return entry ? entry->pw_dir : "/nonexistent";
}

void SshdFixture::change_host_key() {
    stop();
    auto key = m_dir.path() / "host_key";
    // The old files go first so ssh-keygen does not stop at its overwrite question.
    std::filesystem::remove(key);
    std::filesystem::remove(key.string() + ".pub");
    if (run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}) != 0)
        throw std::runtime_error("ssh-keygen failed");
    start();
}

void SshdFixture::start() {
    // -D keeps sshd in the foreground, so m_pid is the server itself and stop can signal and reap
    // it.
    m_pid = ::fork();
    if (m_pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        auto config = (m_dir.path() / "sshd_config").string();
        ::execl(kSshd, kSshd, "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 250 polls 20 ms apart, about 5 s.
    for (int i = 0; i < 250; ++i) {
        if (port_accepts(m_port)) return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is already reaped; clearing m_pid keeps stop from signalling a pid that
            // may be reused.
            m_pid = -1;
            throw std::runtime_error("sshd exited at start-up");
        }
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("sshd did not start listening");
}

void SshdFixture::stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    // Waits up to 100 × 20 ms, 2 s, until the port refuses, so the start of a restart cannot
    // mistake the old listener for the new server.
    for (int i = 0; i < 100 && port_accepts(m_port); ++i)
        std::this_thread::sleep_for(20ms);
}

} // namespace qx::testing
