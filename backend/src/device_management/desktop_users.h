// The accounts of a machine that can own a desktop session: uid 1000 or above, a real login
// shell and an existing home directory. The default one is the account logged in to the
// graphical session when that can be seen, else the SSH user when listed, else the first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::device_management {

struct DesktopUser {
    std::string username;
    bool is_default = false;
};

// A POSIX shell script that prints "user:<name>" per desktop account and
// "graphical:<name>" per account with a graphical (x11/wayland/mir) session. It takes no
// arguments and reads nothing but the machine's own account data.
extern const char* const desktop_users_script;

// The script's output as the list the page shows (duplicates dropped, order kept).
std::vector<DesktopUser> parse_desktop_users(std::string_view output, std::string_view ssh_user);

} // namespace qx::device_management
