// Resets a camera over SSH: logs in with the session opener (host keys remembered, a
// changed key refused) and runs the profile's own reset script through `sh -s`, the script
// on standard input. Nothing from the request reaches the command line.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "restore/flasher.h"
#include "restore/profile.h"
#include "ssh/session.h"

namespace qx::restore {

class SshReset : public Flasher {
public:
    SshReset(const RestoreStep& step, const std::string& script, ssh::Credentials credentials,
             std::filesystem::path known_hosts, std::stop_token stop)
        : m_step(step), m_script(script), m_credentials(std::move(credentials)),
          m_known_hosts(std::move(known_hosts)), m_stop(std::move(stop)) {}
    void identify(const StepReport& report) override;
    void write(const StepReport& report) override;

private:
    const RestoreStep& m_step;
    const std::string& m_script;
    ssh::Credentials m_credentials;
    std::filesystem::path m_known_hosts;
    std::stop_token m_stop;
    std::unique_ptr<ssh::Session> m_session;
};

} // namespace qx::restore
