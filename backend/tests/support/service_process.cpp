/*
 * Starts the quorvex binary as a child with temporary frontend and log directories and, unless one
 * is given, a temporary data directory. Its environment builds on the test's own. The constructor
 * polls /api/health until it answers 200. Requests go through send_request and are checked against
 * the service's /openapi.json, which is fetched once and kept. An answer outside it records a
 * gtest failure but is still returned. terminate sends SIGTERM, waits up to a limit, then kills,
 * and reports how long a clean stop took. run_quorvex runs the binary once for its exit code and
 * stderr.
 */
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// Parses the current environment into a map, overlays the additions by name, and renders
// NAME=VALUE strings sorted by name. An entry without "=" is dropped.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& additions) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : additions)
        merged[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : merged)
        result.push_back(name + "=" + value);
    return result;
}

// fork + exec with stderr sent to `error_file`; the child gets no controlling input.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::filesystem::path& error_file) {
    // These pointers borrow the strings in arguments and environment, so those strings must stay
    // alive until execve runs.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, stdin and stdout go to /dev/null and stderr to error_file, which is truncated
    // on each start. Exit code 127 reports that execve failed.
    if (pid == 0) {
        int err = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Returns the raw wait status once the child is reaped. It returns nothing when the limit passes
// or waitpid fails, for example for a pid already reaped. A zero limit makes a single non-blocking
// check.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so pattern then
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Removal errors are swallowed so that the destructor never throws.
    std::filesystem::remove_all(m_path, ignored);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    // Parent directories are created first, for example "assets" for assets/app.js.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::filesystem::path quorvex_binary() {
    return QX_TEST_QUORVEX_BIN;
}

// Returns the first IPv4 address of a non-loopback interface, or nothing when there is none.
// Entries with no address are skipped.
std::optional<std::string> non_loopback_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// m_data_dir falls back to the owned temporary directory m_data when options.data_dir is empty.
ServiceProcess::ServiceProcess(ServiceOptions options)
    : m_data_dir(options.data_dir.value_or(m_data.path())), m_port(free_port()) {
    write_text(m_frontend.path() / "index.html", "<!doctype html><title>test ui</title>");
    write_text(m_frontend.path() / "assets" / "app.js", "console.log('ui');");

    // These are defaults that options.environment can override. QX_API_ENABLED is set to an empty
    // value so that a value inherited from the test's own environment does not reach the child.
    std::map<std::string, std::string> environment = {
        {"QX_DATA_DIR", m_data_dir.string()},
        {"QX_FRONTEND_DIR", m_frontend.path().string()},
        {"QX_EDITOR_ENABLED", "0"},
        {"QX_API_ENABLED", ""},
    };
    for (const auto& [name, value] : options.environment)
        environment[name] = value;

    std::vector<std::string> arguments = {quorvex_binary().string()};
    // Explicit arguments replace the port, host and api flag entirely.
    if (options.arguments.empty()) {
        arguments.insert(arguments.end(),
                         {"--port", std::to_string(m_port), "--host", options.host});
        if (options.api_enabled) arguments.push_back("--api-enabled");
    } else {
        arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    }
    m_pid = spawn(arguments, environment_with(environment), m_logs.path() / "stderr.log");

    // Polls health for up to 10 s. A refused connection throws from send_request and only means
    // the service is not listening yet. The first answer also makes request fetch /openapi.json.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            if (get("/api/health").status == 200) return;
        } catch (const std::runtime_error&) {
            // not listening yet
        }
        if (wait_exit(m_pid, 0ms)) {
            m_pid = -1;
            throw std::runtime_error("quorvex exited during start-up:\n" + log());
        }
        std::this_thread::sleep_for(20ms);
    }
    // On timeout, the service gets 2 s after SIGTERM before the kill.
    terminate(2s);
    throw std::runtime_error("quorvex did not become healthy:\n" + log());
}

ServiceProcess::~ServiceProcess() {
    terminate(6s);
}

std::optional<std::chrono::milliseconds>
ServiceProcess::terminate(std::chrono::milliseconds limit) {
    // With no running child, it reports an immediate clean stop.
    if (m_pid <= 0) return 0ms;
    auto started = std::chrono::steady_clock::now();
    ::kill(m_pid, SIGTERM);
    // elapsed runs from SIGTERM to reaping. nullopt means the limit passed and SIGKILL was needed.
    // Clearing m_pid afterwards keeps the destructor from signalling a second time.
    auto status = wait_exit(m_pid, limit);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (!status) {
        ::kill(m_pid, SIGKILL);
        wait_exit(m_pid, 2s);
    }
    m_pid = -1;
    if (!status) return std::nullopt;
    return elapsed;
}

HttpResponse ServiceProcess::request(const HttpRequest& request) const {
    auto response = send_request("127.0.0.1", m_port, request);
    // The contract is fetched lazily after the first answer, so the service is known to be
    // answering. Filling it inside this const method requires m_contract to be mutable.
    if (!m_contract) {
        HttpRequest document;
        document.target = "/openapi.json";
        m_contract.emplace(send_request("127.0.0.1", m_port, document).json());
    }
    // check gets the method, target and answer. Any non-empty problem text records a non-fatal
    // gtest failure with the body, and the answer is returned anyway.
    if (auto problem = m_contract->check(request.method, request.target, response);
        !problem.empty())
        ADD_FAILURE() << "answer outside the API document: " << problem << "\n" << response.body;
    return response;
}

HttpResponse ServiceProcess::get(const std::string& target) const {
    HttpRequest request;
    request.target = target;
    return this->request(request);
}

HttpResponse ServiceProcess::send(const std::string& method, const std::string& target,
                                  const std::string& body) const {
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.body = body;
    // Only a non-empty body is labelled as JSON.
    if (!body.empty()) request.headers["Content-Type"] = "application/json";
    return this->request(request);
}

std::string ServiceProcess::log() const {
    return read_text(m_logs.path() / "stderr.log");
}

// Runs the binary with its own empty data directory and waits up to 10 s. It returns the exit code
// with stderr, and a timeout or death by signal gives -1.
ExitResult run_quorvex(const std::vector<std::string>& arguments) {
    TempDir logs;
    TempDir data;
    std::vector<std::string> argv = {quorvex_binary().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = spawn(argv, environment_with({{"QX_DATA_DIR", data.path().string()}}),
                      logs.path() / "stderr.log");
    auto status = wait_exit(pid, 10s);
    if (!status) {
        ::kill(pid, SIGKILL);
        wait_exit(pid, 2s);
        return {-1, read_text(logs.path() / "stderr.log")};
    }
    return {WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, read_text(logs.path() / "stderr.log")};
}

} // namespace qx::testing
