// One restore from start to end: check every image against the profile (size, SHA-256),
// identify every device (chip id), and only then write, step by step. Progress: 5 % for the
// checks, the rest shared by the steps by the bytes they write.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "restore/operation.h"
#include "restore/profile.h"
#include "serial/port_owners.h"
#include "serial/tty_port.h"
#include "ssh/session.h"

namespace qx::restore {

// A claimed and opened serial port; the claim goes after the port is closed.
struct HeldPort {
    serial::PortClaim claim;
    serial::TtyPort port;
};

struct RestoreTargets {
    std::map<std::string, HeldPort> ports; // by port role: "esp32", "himax"
    std::optional<ssh::Credentials> ssh;
    std::filesystem::path known_hosts;
};

// Returns the completion message; throws with a readable message on any failure.
std::string run_restore(const RestoreProfile& profile, RestoreTargets& targets,
                        Operation& operation, std::stop_token stop);

} // namespace qx::restore
