// Applies the auto-start setting on a device: finds a browser there and writes (or removes)
// the autostart entry in the kiosk user's ~/.config/autostart. Over SSH for remote
// deployments (through sudo when the kiosk user is not the SSH user), directly on this
// machine, for the current user, for local ones. Failures throw http::HttpError with a
// readable detail; the password never appears in one.
#pragma once

#include <string>

#include "device_management/autostart_entry.h"
#include "ssh/session.h"

namespace qx::device_management {

struct KioskSetting {
    bool enabled = true;
    std::string kiosk_user; // empty: the SSH user (remote) or the current user (local)
    std::string app_url;    // checked by the caller; needed only when enabled
    DisplayMode mode = DisplayMode::fullscreen;
};

// Returns the message for the user.
std::string apply_on_remote(ssh::Session& session, const KioskSetting& setting);
std::string apply_on_this_machine(const KioskSetting& setting);

// The command text that runs `argv` as `user` on the remote side: directly when `user` is
// the SSH user, else through `sudo -S` (password on standard input) or `sudo -n`.
std::string remote_command_as(const std::vector<std::string>& argv, const std::string& user,
                              const std::string& ssh_user, bool with_password);

} // namespace qx::device_management
