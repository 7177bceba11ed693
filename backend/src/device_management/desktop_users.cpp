/*
 * Lists the local accounts that could own a desktop session and marks one as the default.
 * desktop_users_script runs on the target machine and prints tagged lines. parse_desktop_users
 * reads those lines back and keeps the user: names in order. It then uses the graphical: names and
 * the SSH user to decide which account is marked default.
 */
#include "device_management/desktop_users.h"

#include <algorithm>

namespace qx::device_management {

// An account counts when its uid is numeric and at least 1000, its shell is not nologin or false
// and appears in /etc/shells when that file is readable, and its home exists. Graphical sessions
// come from loginctl when installed, and from who for displays such as :0. The final exit 0 keeps
// the status zero even when the last probe fails.
const char* const desktop_users_script = R"sh(
shells=$(cat /etc/shells 2>/dev/null)
getent passwd 2>/dev/null | while IFS=: read -r name _ uid _ _ home shell; do
    case "$uid" in ''|*[!0-9]*) continue ;; esac
    [ "$uid" -ge 1000 ] || continue
    case "$shell" in ''|*/nologin|*/false) continue ;; esac
    if [ -n "$shells" ]; then
        printf '%s\n' "$shells" | grep -qxF -- "$shell" || continue
    fi
    [ -d "$home" ] || continue
    printf 'user:%s\n' "$name"
done
if command -v loginctl >/dev/null 2>&1; then
    for session in $(loginctl list-sessions --no-legend 2>/dev/null | awk '{print $1}'); do
        type=$(loginctl show-session "$session" -p Type --value 2>/dev/null)
        case "$type" in
        x11|wayland|mir) printf 'graphical:%s\n' "$(loginctl show-session "$session" -p Name --value 2>/dev/null)" ;;
        esac
    done
fi
who 2>/dev/null | awk '$2 ~ /^:[0-9]/ || $NF ~ /^\(:[0-9]/ {print "graphical:" $1}'
exit 0
)sh";

namespace {

// Trailing CR and spaces are cut so CRLF output still matches names; a line with only the prefix
// gives false.
bool take_prefixed(std::string_view line, std::string_view prefix, std::string& value) {
    if (!line.starts_with(prefix)) return false;
    value = std::string(line.substr(prefix.size()));
    while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    return !value.empty();
}

} // namespace

std::vector<DesktopUser> parse_desktop_users(std::string_view output, std::string_view ssh_user) {
    std::vector<DesktopUser> users;
    std::vector<std::string> graphical;
    auto listed = [&](std::string_view name) {
        return std::find_if(users.begin(), users.end(),
                            [&](const DesktopUser& user) { return user.username == name; });
    };
    while (!output.empty()) {
        auto end = output.find('\n');
        auto line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        std::string name;
        // A repeated user: name is skipped, so the first occurrence fixes the position.
        if (take_prefixed(line, "user:", name) && listed(name) == users.end())
            users.push_back({name, false});
        else if (take_prefixed(line, "graphical:", name))
            graphical.push_back(name);
    }
    // With no accounts there is nothing to mark, and the function returns before dereferencing
    // chosen.
    if (users.empty()) return users;
    auto chosen = users.end();
    // The first graphical name that is also a listed account wins; graphical names not in the list
    // are passed over.
    for (const auto& name : graphical)
        if ((chosen = listed(name)) != users.end()) break;
    if (chosen == users.end()) chosen = listed(ssh_user);
    if (chosen == users.end()) chosen = users.begin();
    chosen->is_default = true;
    return users;
}

} // namespace qx::device_management
