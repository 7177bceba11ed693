// Runs the real quorvex executable for API tests: a temporary data directory, a tiny web
// UI, a free port; waits for /api/health and stops the process (and checks it ended).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/api_contract.h"
#include "support/http_client.h"

namespace qx::testing {

// A directory removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

struct ServiceOptions {
    std::string host = "127.0.0.1";
    bool api_enabled = false;
    std::map<std::string, std::string> environment; // added to (or replacing) ours
    std::vector<std::string> arguments;             // replaces --port/--host when set
    std::optional<std::filesystem::path> data_dir;  // default: a fresh temporary one
};

class ServiceProcess {
public:
    // Starts quorvex and waits (up to 10 s) until /api/health answers 200.
    explicit ServiceProcess(ServiceOptions options = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Every answer to an /api request is checked against the service's API document (a
    // test failure when it does not fit).
    HttpResponse request(const HttpRequest& request) const;
    HttpResponse get(const std::string& target) const;
    HttpResponse send(const std::string& method, const std::string& target,
                      const std::string& body) const;

    // SIGTERM and wait; returns the time until the process ended, or nullopt when it was
    // still alive after `limit` (it is then killed).
    std::optional<std::chrono::milliseconds> terminate(std::chrono::milliseconds limit);

    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    const std::filesystem::path& data_dir() const { return m_data_dir; }
    const std::filesystem::path& frontend_dir() const { return m_frontend.path(); }
    std::string log() const; // what the service wrote to stderr

private:
    TempDir m_data;
    TempDir m_frontend;
    TempDir m_logs;
    std::filesystem::path m_data_dir;
    std::uint16_t m_port = 0;
    mutable std::optional<ApiContract> m_contract; // fetched at the first request
    pid_t m_pid = -1;
};

// Runs quorvex with `arguments` to completion; returns its exit status and stderr.
struct ExitResult {
    int status;
    std::string error_output;
};
ExitResult run_quorvex(const std::vector<std::string>& arguments);

std::filesystem::path quorvex_binary();

// An IPv4 address of this machine that is not loopback, if it has one.
std::optional<std::string> non_loopback_address();

} // namespace qx::testing
