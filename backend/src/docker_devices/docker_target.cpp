/*
 * Runs docker and compose commands on a local or SSH-reached machine through one deploy::Machine,
 * collecting each call's standard output and error into a DockerOutput. A local target has no
 * session and keeps scratch files under the configured data directory, while a remote target owns
 * the session its machine runs over. Both docker and compose end in run, and docker_or_fail and
 * fail turn a failed output into an http::HttpError.
 */
#include "docker_devices/docker_target.h"

#include <unistd.h>

#include "deploy/compose_command.h"
#include "deploy/engine.h"
#include "deploy/remote_session.h"
#include "server/http.h"

namespace qx::docker_devices {
namespace {

// Returns the last non-blank line, without trailing spaces and newlines: for "a\nb\n\n" the end is
// 'b' at index 2 and the newline before it is at 1, so "b" is returned; text made only of spaces
// and newlines gives "".
std::string last_line(const std::string& text) {
    auto end = text.find_last_not_of("\n ");
    if (end == std::string::npos) return "";
    auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end + 1 - (start == std::string::npos ? 0 : start + 1));
}

void append_lines(std::string& to, const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        to += line + "\n";
}

} // namespace

// Picks the most specific reason: first a start error, then a timeout, then the last line of
// standard error, then of standard output, and only then the exit status.
std::string DockerOutput::failure() const {
    if (!result.started) return result.error.empty() ? "docker could not be run" : result.error;
    if (result.timed_out) return "docker did not answer in time";
    auto reason = last_line(err);
    if (reason.empty()) reason = last_line(out);
    return reason.empty() ? "docker ended with status " + std::to_string(result.exit_code) : reason;
}

DockerTarget::DockerTarget(std::unique_ptr<ssh::Session> session,
                           std::unique_ptr<deploy::Machine> machine, std::filesystem::path data_dir)
    : m_session(std::move(session)), m_machine(std::move(machine)),
      m_data_dir(std::move(data_dir)) {}

DockerTarget DockerTarget::local(app::Context& ctx) {
    return DockerTarget(nullptr, std::make_unique<deploy::LocalMachine>(ctx.processes, nullptr),
                        ctx.config.data_dir / "docker-devices");
}

// The machine keeps a reference to *session. Moving the unique_ptr keeps that address, and because
// m_session is declared before m_machine, the machine is destroyed first.
DockerTarget DockerTarget::remote(app::Context& ctx, const ssh::Credentials& credentials) {
    auto session = deploy::open_remote_session(ctx, credentials);
    auto machine = std::make_unique<deploy::RemoteMachine>(*session, nullptr);
    return DockerTarget(std::move(session), std::move(machine), {});
}

DockerOutput DockerTarget::docker(const DockerCall& call) {
    return run({"docker"}, call);
}

DockerOutput DockerTarget::compose(const DockerCall& call) {
    // A compose program that is found is kept for later calls; when none is found the optional
    // stays empty, so the next call searches again.
    if (!m_compose) m_compose = deploy::find_compose(*m_machine);
    if (!m_compose)
        throw http::HttpError(503, "Docker Compose is not installed on " + m_machine->name());
    return run(*m_compose, call);
}

DockerOutput DockerTarget::run(const std::vector<std::string>& program, const DockerCall& call) {
    deploy::MachineCommand command;
    command.argv = deploy::program_argv(program, call.arguments);
    command.timeout = call.timeout;
    command.environment = call.environment;
    command.working_dir = call.working_dir;
    DockerOutput output;
    output.result =
        m_machine->run(command, [&](deploy::OutputStream stream, std::vector<std::string> lines) {
            append_lines(stream == deploy::OutputStream::out ? output.out : output.err, lines);
        });
    return output;
}

std::string DockerTarget::docker_or_fail(const DockerCall& call, const std::string& what) {
    auto output = docker(call);
    if (!output.ok()) fail(output, what);
    return output.out;
}

void DockerTarget::fail(const DockerOutput& output, const std::string& what) const {
    // Locally a missing program cannot be started; over SSH the shell answers 127.
    const bool missing = is_local() ? !output.result.started : output.result.exit_code == 127;
    // daemon_down is read from standard error only and turns 502 into 503; the missing-program
    // case is tested first and wins.
    const bool daemon_down =
        output.err.find("Cannot connect to the Docker daemon") != std::string::npos ||
        output.err.find("Is the docker daemon running") != std::string::npos;
    if (missing)
        throw http::HttpError(503, what + ": Docker is not installed on " + m_machine->name());
    throw http::HttpError(daemon_down ? 503 : 502, what + ": " + output.failure());
}

std::string DockerTarget::device_id() const {
    return m_session ? m_session->credentials().host : "local";
}

std::string DockerTarget::hostname() {
    if (!m_session) {
        char name[256] = {};
        // The buffer starts zeroed and at most 255 bytes are written, so the name stays
        // terminated.
        return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : "localhost";
    }
    // The name is the last line of uname -n, falling back to the SSH host when the command fails
    // or prints nothing.
    auto [status, output] = m_session->run("uname -n");
    auto name = last_line(output);
    return status == 0 && !name.empty() ? name : m_session->credentials().host;
}

} // namespace qx::docker_devices
