// The Docker engine a devices-page request works on: this machine's, or a remote one over
// SSH. Every docker call is an argument list; on the remote side each argument is quoted
// into the one command text SSH takes, so no request value is ever parsed by a shell.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "deploy/machine.h"
#include "ssh/session.h"

namespace qx::docker_devices {

struct DockerOutput {
    deploy::MachineResult result;
    std::string out; // standard output
    std::string err; // standard error
    bool ok() const { return result.ok(); }
    // Why the call failed, in words, for an error answer.
    std::string failure() const;
};

struct DockerCall {
    std::vector<std::string> arguments; // after "docker"
    std::chrono::seconds timeout{60};
    std::map<std::string, std::string> environment;
    std::string working_dir;
};

class DockerTarget {
public:
    static DockerTarget local(app::Context& ctx);
    // Connects and logs in; throws http::HttpError 401 (login refused) or 502.
    static DockerTarget remote(app::Context& ctx, const ssh::Credentials& credentials);

    DockerOutput docker(const DockerCall& call);
    // The same through the machine's Compose (`docker compose` or `docker-compose`, see
    // deploy::find_compose): the arguments follow the program. Throws http::HttpError 503
    // when the machine has no Compose.
    DockerOutput compose(const DockerCall& call);
    // The same, throwing (see fail) when docker fails.
    std::string docker_or_fail(const DockerCall& call, const std::string& what);
    // Throws http::HttpError "{what}: {failure}": 503 when Docker is not installed there or
    // its daemon does not answer (as the check answers), else 502.
    [[noreturn]] void fail(const DockerOutput& output, const std::string& what) const;

    deploy::Machine& machine() { return *m_machine; }
    bool is_local() const { return m_session == nullptr; }
    // "local" or the remote host, as the devices page shows it.
    std::string device_id() const;
    // The machine's host name.
    std::string hostname();
    // Scratch files for this machine's compose runs (local targets only).
    const std::filesystem::path& data_dir() const { return m_data_dir; }

private:
    DockerOutput run(const std::vector<std::string>& program, const DockerCall& call);
    DockerTarget(std::unique_ptr<ssh::Session> session, std::unique_ptr<deploy::Machine> machine,
                 std::filesystem::path data_dir);

    std::unique_ptr<ssh::Session> m_session;
    std::unique_ptr<deploy::Machine> m_machine;
    std::optional<std::vector<std::string>> m_compose; // found at the first compose call
    std::filesystem::path m_data_dir;
};

} // namespace qx::docker_devices
