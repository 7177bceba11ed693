/*
 * Runs a private dockerd as a child of the test process and drives it with Debian's docker client
 * through run_captured. The constructor checks unavailable(), opens up the temporary directory and
 * installs the v2 plugin when asked. It then tries start() with overlay2 and then vfs, each under
 * its own root, keeping a log tail of each failed try in failure(). Every client call gets
 * client_environment(), so it reaches this engine's socket and, for Compose v2, its plugin folder.
 * stop() and the destructor end the daemon, and the destructor detaches the mounts left under the
 * directory.
 */
#include "support/docker_engine.h"

#include "support/child_ending.h"
#include "support/compose_plugin.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

extern char** environ;

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDockerd = "/usr/sbin/dockerd";
constexpr const char* kDocker = "/usr/bin/docker"; // Debian's client, not any other on PATH
constexpr const char* kBusybox = "/usr/bin/busybox";

// Returns the text from the start of the last `lines` lines; a trailing newline counts as one
// line. For "a\nb\nc\n" and 3, the cuts fall at 5, 3 and 1, giving "\nb\nc\n".
std::string tail(const std::string& text, std::size_t lines) {
    std::size_t at = text.size();
    while (lines-- > 0 && at > 0)
        at = text.rfind('\n', at - 1) == std::string::npos ? 0 : text.rfind('\n', at - 1);
    return text.substr(at);
}

// dockerd leaves mounts behind (its network namespace file, a container's root when it was
// killed); they would keep the temporary directory from being removed.
void unmount_below(const fs::path& dir) {
    // Each line of the mount table is device, mount point, then the rest; only the first two
    // fields are used.
    std::vector<std::string> mounts;
    std::istringstream table(read_text("/proc/self/mounts"));
    for (std::string device, point, rest; table >> device >> point && std::getline(table, rest);)
        if (point.starts_with(dir.string() + "/")) mounts.push_back(point);
    // A path sorts after its parent, so reverse order detaches children before the mounts that
    // hold them.
    std::sort(mounts.rbegin(), mounts.rend()); // the deepest first
    for (const auto& point : mounts)
        ::umount2(point.c_str(), MNT_DETACH);
}

} // namespace

// A pipe failure returns status -1 without running anything.
ProgramOutput run_captured(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    std::vector<std::string> variables;
    // Keeps our variables whose names `environment` does not set, then adds all of `environment`,
    // so its values win.
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!environment.contains(text.substr(0, text.find('=')))) variables.push_back(text);
    }
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const auto& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    // execve does no PATH search, so arguments[0] must be a full path; 127 is the exit status when
    // it cannot run. Output and errors share one pipe.
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ProgramOutput result;
    char buffer[4096];
    // Reads until end of file, which comes only once every holder of the write end has closed it.
    // That is why the parent's copy is closed first.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // The status stays -1 when fork failed or a signal ended the program.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// Checks in order: root, the four programs, then the v2 plugin. The first failing check gives the
// reason.
std::optional<std::string> DockerEngine::unavailable(Compose compose) {
    if (::geteuid() != 0) return "a private dockerd needs root";
    for (const char* program : {kDockerd, kDocker, kBusybox, "/usr/bin/docker-compose"})
        if (::access(program, X_OK) != 0)
            return std::string(program) +
                   " is missing (install docker.io, docker-compose and busybox-static)";
    if (compose == Compose::v2 && !compose_v2_plugin())
        return "the Compose v2 plugin has not been fetched (run scripts/fetch-compose-v2.sh)";
    return std::nullopt;
}

DockerEngine::DockerEngine(Compose compose) : m_compose(compose) {
    // If m_failure is set here the engine never starts, and the rest is skipped.
    if ((m_failure = unavailable(compose))) return;
    // The SSH test account reaches the socket through the directory.
    fs::permissions(m_dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    if (compose == Compose::v2) install_compose_plugin(*compose_v2_plugin(), config_dir());
    std::string why;
    // Each failed driver adds its last three log lines, separated by "; ".
    for (const char* driver : {"overlay2", "vfs"}) {
        if (start(driver)) return;
        why += std::string(why.empty() ? "" : "; ") + driver + ": " +
               tail(read_text(m_dir.path() / "dockerd.log"), 3);
    }
    m_failure = "dockerd did not start (" + why + ")";
}

DockerEngine::~DockerEngine() {
    stop();
    unmount_below(m_dir.path());
}

std::string DockerEngine::host() const {
    return "unix://" + (m_dir.path() / "docker.sock").string();
}

std::filesystem::path DockerEngine::config_dir() const {
    return m_dir.path() / "client-config";
}

std::map<std::string, std::string> DockerEngine::client_environment() const {
    std::map<std::string, std::string> environment = {{"DOCKER_HOST", host()}};
    if (m_compose == Compose::v2) environment["DOCKER_CONFIG"] = config_dir().string();
    return environment;
}

ProgramOutput DockerEngine::docker(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {kDocker};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_captured(argv, client_environment());
}

bool DockerEngine::start(const std::string& storage_driver) {
    // Each driver has its own data and exec roots, so a failed overlay2 start leaves nothing in
    // the vfs tree.
    const auto root = m_dir.path() / storage_driver;
    fs::create_directories(root / "data");
    fs::create_directories(root / "exec");
    // With no bridge, iptables or masquerading rules, the daemon changes nothing in the host's
    // network. --group=root gives the socket to group root, which allow_user can change.
    std::vector<std::string> arguments = {kDockerd,
                                          "--data-root=" + (root / "data").string(),
                                          "--exec-root=" + (root / "exec").string(),
                                          "--pidfile=" + (root / "dockerd.pid").string(),
                                          "--host=" + host(),
                                          "--storage-driver=" + storage_driver,
                                          "--bridge=none",
                                          "--iptables=false",
                                          "--ip6tables=false",
                                          "--ip-masq=false",
                                          "--userland-proxy=false",
                                          "--group=root"};
    m_pid = ::fork();
    if (m_pid == 0) {
        // dup2 clears close-on-exec on descriptors 1 and 2, so the log stays open in dockerd while
        // the original descriptor closes at exec. O_TRUNC makes the log hold only this try, which
        // the constructor's tail reads.
        int log = ::open((m_dir.path() / "dockerd.log").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::setsid(); // its own group: a signal to the test's group does not reach it
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(kDockerd, argv.data());
        ::_exit(127);
    }
    // Makes up to 300 tries 100 ms apart, about 30 s plus the time each client call takes. The
    // daemon is ready once the client gets a server version; the try fails at once if dockerd has
    // exited.
    for (int i = 0; i < 300; ++i) {
        if (docker({"version", "--format", "{{.Server.Version}}"}).status == 0) return true;
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    // stop() kills and reaps a daemon that never answered and leaves m_pid at -1.
    stop();
    return false;
}

void DockerEngine::allow_user(const std::string& user) const {
    // Gives the socket to the user's primary group. Throws when the user is unknown or chown
    // fails.
    auto* entry = ::getpwnam(user.c_str());
    if (!entry || ::chown((m_dir.path() / "docker.sock").c_str(), 0, entry->pw_gid) != 0)
        throw std::runtime_error("cannot give " + user + " the Docker socket");
}

// Calling this again, as the destructor does, is harmless: end_child ignores a pid that is not
// positive.
void DockerEngine::stop() {
    // dockerd stops its containers and its containerd on SIGTERM; that can take a while.
    end_child(m_pid, 30s);
}

std::string DockerEngine::build_image(const std::string& reference,
                                      const std::string& revision) const {
    // The image root lives in a temporary directory that is removed when this returns.
    TempDir work;
    const auto root = work.path() / "root";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "etc");
    fs::copy_file(kBusybox, root / "bin" / "busybox");
    // Relative links resolve to /bin/busybox inside the image, whatever path the archive is
    // unpacked to.
    for (const char* applet : {"sh", "sleep", "cat", "env", "ls"})
        fs::create_symlink("busybox", root / "bin" / applet);
    // The revision file is the only part that changes, so a different revision gives different
    // contents and a different image id.
    write_text(root / "etc" / "revision", revision + "\n");
    const auto archive = (work.path() / "root.tar").string();
    auto packed = run_captured({"/bin/tar", "-C", root.string(), "-cf", archive, "."});
    if (packed.status != 0) throw std::runtime_error("tar failed: " + packed.output);
    // The image has no command of its own; this CMD keeps a container alive for a day (86400 s).
    auto imported =
        docker({"import", "--change", "CMD [\"sleep\", \"86400\"]", archive, reference});
    if (imported.status != 0) throw std::runtime_error("docker import failed: " + imported.output);
    auto id = docker({"image", "inspect", "--format", "{{.Id}}", reference});
    // Keeps only the first line of the inspect output.
    return id.output.substr(0, id.output.find('\n'));
}

} // namespace qx::testing
