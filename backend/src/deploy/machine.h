// Where a step's commands run: this machine (a child process) or another one (SSH exec).
// Commands are argument lists; on the remote side they are quoted into the one command
// text SSH takes, so no value is ever parsed by a shell.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/process_registry.h"
#include "deploy/child_process.h"
#include "ssh/session.h"

namespace qx::deploy {

struct MachineCommand {
    std::vector<std::string> argv;
    std::map<std::string, std::string> environment;
    std::string working_dir; // local path, or remote path relative to the login directory
    std::chrono::seconds timeout{120};
    bool privileged = false; // through sudo unless already root
};

struct MachineResult {
    int exit_code = -1;
    bool started = false;
    bool timed_out = false;
    bool cancelled = false;
    std::string error;
    bool ok() const { return started && exit_code == 0; }
};

class Machine {
public:
    virtual ~Machine() = default;
    virtual MachineResult run(const MachineCommand& command, const LineHandler& on_lines) = 0;
    // "this machine" or "user@host:port", for messages.
    virtual std::string name() const = 0;
    virtual std::string user() const = 0;

    // Runs a command and collects its output lines.
    std::pair<MachineResult, std::string> capture(const MachineCommand& command);
};

class LocalMachine : public Machine {
public:
    LocalMachine(app::ProcessRegistry& processes, const std::atomic<bool>* cancel)
        : m_processes(processes), m_cancel(cancel) {}
    MachineResult run(const MachineCommand& command, const LineHandler& on_lines) override;
    std::string name() const override { return "this machine"; }
    std::string user() const override;

private:
    app::ProcessRegistry& m_processes;
    const std::atomic<bool>* m_cancel;
};

class RemoteMachine : public Machine {
public:
    RemoteMachine(ssh::Session& session, const std::atomic<bool>* cancel)
        : m_session(session), m_cancel(cancel) {}
    MachineResult run(const MachineCommand& command, const LineHandler& on_lines) override;
    std::string name() const override;
    std::string user() const override { return m_session.credentials().username; }
    ssh::Session& session() { return m_session; }

private:
    ssh::Session& m_session;
    const std::atomic<bool>* m_cancel;
};

// The command text a remote shell runs for `command` (exposed for tests).
std::string remote_command_text(const MachineCommand& command, bool as_root, bool with_password);

} // namespace qx::deploy
