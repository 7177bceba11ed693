/*
 * Runs MachineCommand argument lists either as a local child process or through an SSH session's
 * exec, and turns each outcome into a MachineResult; capture builds on either one to collect the
 * output as text. A local privileged command gets `sudo -n` in front of its argv unless the
 * process already runs as root. A remote command is flattened into one quoted shell text with cd,
 * sudo and env prefixes, and the login password, when there is one, goes to sudo on standard
 * input.
 */
#include "deploy/machine.h"

#include <pwd.h>
#include <unistd.h>

#include "ssh/shell_quote.h"

namespace qx::deploy {

std::pair<MachineResult, std::string> Machine::capture(const MachineCommand& command) {
    std::string output;
    auto result = run(command, [&](OutputStream, std::vector<std::string> lines) {
        for (auto& line : lines) {
            // Lines from stdout and stderr are joined in arrival order with '\n' between them and
            // no trailing newline.
            if (!output.empty()) output += '\n';
            output += line;
        }
    });
    // A command that never started has no output, so its error becomes the captured text instead.
    if (!result.started && output.empty()) output = result.error;
    return {result, output};
}

MachineResult LocalMachine::run(const MachineCommand& command, const LineHandler& on_lines) {
    ChildCommand child;
    // Root is detected by effective uid 0; -n makes sudo fail rather than prompt for a password.
    if (command.privileged && ::geteuid() != 0) child.argv = {"sudo", "-n"};
    child.argv.insert(child.argv.end(), command.argv.begin(), command.argv.end());
    child.environment = command.environment;
    child.working_dir = command.working_dir;
    child.timeout = command.timeout;
    auto done = run_child(child, m_processes, on_lines, m_cancel);
    return {done.exit_code, done.started, done.timed_out, done.cancelled, done.error};
}

std::string LocalMachine::user() const {
    if (auto* entry = ::getpwuid(::geteuid())) return entry->pw_name;
    return std::to_string(::geteuid());
}

std::string remote_command_text(const MachineCommand& command, bool as_root, bool with_password) {
    std::string text;
    // cd comes first so that sudo, env and the command all run in that directory, giving "cd <dir>
    // && sudo -n env <assignments> <args>".
    if (!command.working_dir.empty())
        text += "cd " + ssh::shell_quote(command.working_dir) + " && ";
    // With a password, -S reads it from standard input and -p '' makes the prompt empty so it does
    // not show up in the output.
    if (command.privileged && !as_root) text += with_password ? "sudo -S -p '' " : "sudo -n ";
    if (!command.environment.empty()) {
        // `env` so that the assignments also reach a command run through sudo.
        text += "env " + ssh::environment_prefix(command.environment);
    }
    for (std::size_t i = 0; i < command.argv.size(); ++i)
        text += (i ? " " : "") + ssh::shell_quote(command.argv[i]);
    return text;
}

MachineResult RemoteMachine::run(const MachineCommand& command, const LineHandler& on_lines) {
    const auto& credentials = m_session.credentials();
    // Root is recognized by the login name only; root needs no sudo at all.
    bool as_root = credentials.username == "root";
    bool with_password = !credentials.password.empty();
    ssh::ExecOptions options;
    options.timeout = command.timeout;
    options.cancel = m_cancel;
    if (command.privileged && !as_root && with_password)
        options.input = credentials.password + "\n";
    MachineResult result;
    try {
        auto done = m_session.exec(
            remote_command_text(command, as_root, with_password),
            [&](ssh::RemoteStream stream, std::vector<std::string> lines) {
                on_lines(stream == ssh::RemoteStream::out ? OutputStream::out : OutputStream::err,
                         std::move(lines));
            },
            options);
        // Reaching here means exec returned, so the command started. An SshError instead leaves
        // started false and exit_code -1, and capture then reports error.what() as the text.
        result.started = true;
        result.exit_code = done.exit_status;
        result.timed_out = done.timed_out;
        result.cancelled = done.cancelled;
    } catch (const ssh::SshError& error) {
        result.error = error.what();
    }
    return result;
}

std::string RemoteMachine::name() const {
    const auto& c = m_session.credentials();
    // Port 22 is left out, giving root@host, or root@host:2222 for port 2222.
    return c.username + "@" + c.host + (c.port == 22 ? "" : ":" + std::to_string(c.port));
}

} // namespace qx::deploy
