// One SSH connection made with libssh: connect, check the host key against our own
// known-hosts file (remember on first use, refuse a changed key), log in with a password
// or a key, run commands with streamed output, and copy files over SFTP.
// Passwords live only in the Credentials object and are never written anywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::ssh {

struct Credentials {
    std::string host;
    int port = 22;
    std::string username;
    std::string password; // empty: key authentication (agent or default keys)
};

class SshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The host presented a key other than the one remembered for it.
class HostKeyChanged : public SshError {
public:
    using SshError::SshError;
};
class AuthenticationFailed : public SshError {
public:
    using SshError::SshError;
};

enum class RemoteStream { out, err };
using RemoteLineHandler = std::function<void(RemoteStream, std::vector<std::string>)>;

struct ExecOptions {
    std::chrono::seconds timeout{600};
    const std::atomic<bool>* cancel = nullptr;
    std::string input; // written to the command's standard input, then end of file
};

struct ExecResult {
    int exit_status = -1; // -1: no status (timed out, cancelled or connection lost)
    bool timed_out = false;
    bool cancelled = false;
};

class Session {
public:
    // Connects and logs in; throws SshError (or a subclass) with a readable message.
    Session(const Credentials& credentials, const std::filesystem::path& known_hosts_file,
            std::chrono::seconds connect_timeout = std::chrono::seconds(10));
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ExecResult exec(const std::string& command, const RemoteLineHandler& on_lines,
                    const ExecOptions& options = {});
    // Runs a command and returns its exit status and joined output.
    std::pair<int, std::string> run(const std::string& command, const ExecOptions& options = {});

    // Copies a local file or directory tree to `remote_path` (relative paths are relative
    // to the login directory), creating directories as needed and keeping the mode bits.
    void upload(const std::filesystem::path& local, const std::string& remote_path);

    const Credentials& credentials() const noexcept { return m_credentials; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    Credentials m_credentials;
};

} // namespace qx::ssh
