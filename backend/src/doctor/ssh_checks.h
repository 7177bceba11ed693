// The checks of a step that runs on another machine: the SSH server answers, its host key
// is the one remembered (or new), and the login is accepted. Nothing is remembered: the
// host key is checked against a copy of the known-hosts file.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "doctor/check_result.h"
#include "ssh/session.h"

namespace qx::doctor {

// Appends the three checks; returns the logged-in session when all passed.
std::unique_ptr<ssh::Session> check_ssh(const ssh::Credentials& credentials,
                                        const std::filesystem::path& known_hosts,
                                        std::vector<CheckResult>& checks);

} // namespace qx::doctor
