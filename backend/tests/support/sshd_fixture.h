// A real OpenSSH server on a free loopback port for SSH tests: its own host key, config
// and a dedicated test user with a random password (created when missing). Needs root
// (to create the user and let sshd switch to it); `unavailable()` says why it cannot run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/service_process.h"

namespace qx::testing {

class SshdFixture {
public:
    // The reason the fixture cannot run here, if any (for GTEST_SKIP).
    static std::optional<std::string> unavailable();

    // `environment` is set for every session (~/.ssh/environment), e.g. PATH.
    explicit SshdFixture(const std::map<std::string, std::string>& environment = {});
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    std::uint16_t port() const { return m_port; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    std::filesystem::path home() const;
    // The connection fields a request names this server with (the given password).
    nlohmann::json connection(const std::string& password) const;

    // Gives the server a new host key and restarts it on the same port.
    void change_host_key();

private:
    void start();
    void stop();

    TempDir m_dir;
    std::uint16_t m_port = 0;
    std::string m_user = "qxdeploy";
    std::string m_password;
    pid_t m_pid = -1;
};

} // namespace qx::testing
