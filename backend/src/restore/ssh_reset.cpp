/*
 * Runs one SSH reset step. identify logs in and keeps the session; write then uses that session to
 * run the script, so identify must be called first. The stop token is turned into a flag that is
 * handed to the remote command.
 */
#include "restore/ssh_reset.h"

#include <atomic>

namespace qx::restore {

void SshReset::identify(const StepReport& report) {
    report.log("info", "Connecting to " + m_credentials.username + "@" + m_credentials.host);
    try {
        // Host-key and other session errors pass through unchanged; only a refused login is
        // reworded.
        m_session = std::make_unique<ssh::Session>(m_credentials, m_known_hosts);
    } catch (const ssh::AuthenticationFailed& error) {
        throw std::runtime_error(std::string("SSH login refused: ") + error.what());
    }
    report.log("info", "Logged in");
}

void SshReset::write(const StepReport& report) {
    std::atomic<bool> cancel{false};
    // If a stop was already requested, the callback runs at once, so the flag is already set when
    // exec starts.
    std::stop_callback on_stop(m_stop, [&cancel] { cancel = true; });
    report.log("info", "Running " + m_step.script.name);
    report.progress(0.1);
    auto result = m_session->exec(
        "sh -s",
        [&](ssh::RemoteStream stream, std::vector<std::string> lines) {
            for (const auto& line : lines)
                report.log(stream == ssh::RemoteStream::err ? "warning" : "info", line);
        },
        {.timeout = m_step.script_timeout, .cancel = &cancel, .input = m_script});
    // Cancellation is checked before the time-out and the exit status, so a stopped run reports
    // the stop and not a script failure.
    if (result.cancelled) throw std::runtime_error("The restore was stopped");
    if (result.timed_out) throw std::runtime_error("The reset script did not finish in time");
    if (result.exit_status != 0)
        throw std::runtime_error("The reset script failed (exit status " +
                                 std::to_string(result.exit_status) + ")");
    report.progress(1.0);
}

} // namespace qx::restore
