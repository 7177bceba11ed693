/*
 * Carries out a KioskSetting, either on a remote host through an ssh::Session or on this machine.
 * Remotely, a browser is first located as the SSH user. The entry is then written atomically or
 * removed by a small sh -c script, run as the kiosk user via remote_command_as; the password goes
 * to sudo on standard input when one is known. Locally, only the current user can be targeted: the
 * entry goes under the GLib user config directory, and the browser is found on PATH. Both paths
 * return the text built by applied_message.
 */
#include "device_management/kiosk_setup.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "security/redact.h"
#include "server/http.h"
#include "ssh/shell_quote.h"
#include "store/atomic_file.h"

namespace qx::device_management {
namespace {

using http::HttpError;

// Prints the first browser found on PATH; exit status 3 when there is none.
constexpr const char* find_browser_script =
    R"sh(for b in "$@"; do p=$(command -v "$b" 2>/dev/null) && { printf '%s\n' "$p"; exit 0; }; done; exit 3)sh";
// $1 content, $2 file name; writes beside the target, then renames over it.
constexpr const char* write_entry_script =
    R"sh(set -e; dir="$HOME/.config/autostart"; mkdir -p "$dir"; printf '%s' "$1" > "$dir/$2.tmp"; mv -f "$dir/$2.tmp" "$dir/$2")sh";
// rm -f makes removing an entry that was never written succeed.
constexpr const char* remove_entry_script = R"sh(rm -f "$HOME/.config/autostart/$1")sh";

constexpr const char* no_browser = "No browser found (chromium, chromium-browser or firefox)";

std::vector<std::string> sh_command(const char* script, std::vector<std::string> arguments) {
    // The extra "sh" becomes $0, so the arguments land in $1, $2 as the scripts expect; the file
    // content travels as an argument, never spliced into the script text.
    std::vector<std::string> argv{"sh", "-c", script, "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// where is either empty (local) or " on <host>"; browser is empty when removing, since no lookup
// is done then.
std::string applied_message(const std::string& user, const std::string& where,
                            const std::string& browser, const KioskSetting& setting) {
    if (!setting.enabled) return "Auto-start removed for " + user + where + ".";
    return "Auto-start set up for " + user + where + ": " +
           std::filesystem::path(browser).filename().string() + " opens " + setting.app_url +
           " at login. Reboot to take effect.";
}

std::string current_user() {
    // Falls back to the numeric effective uid when the passwd database has no entry for it.
    if (auto* entry = ::getpwuid(::geteuid())) return entry->pw_name;
    return std::to_string(::geteuid());
}

} // namespace

std::string remote_command_as(const std::vector<std::string>& argv, const std::string& user,
                              const std::string& ssh_user, bool with_password) {
    std::string text;
    // No sudo when the target is the SSH user, so no password is needed. -S -p '' reads the
    // password from standard input with an empty prompt; -n fails instead of waiting for one.
    if (user != ssh_user) {
        // -H: the entry belongs in the kiosk user's home, not in ours.
        text = std::string(with_password ? "sudo -S -p '' " : "sudo -n ") + "-H -u " +
               ssh::shell_quote(user) + " -- ";
    }
    // Every argument, the script text included, is shell-quoted because the remote side parses the
    // command line again. Example: as a different user with a password, the result is sudo -S -p
    // '' -H -u followed by the quoted user, --, then the quoted argv.
    for (std::size_t i = 0; i < argv.size(); ++i)
        text += (i ? " " : "") + ssh::shell_quote(argv[i]);
    return text;
}

std::string apply_on_remote(ssh::Session& session, const KioskSetting& setting) {
    const auto& credentials = session.credentials();
    // An empty kiosk_user means the SSH user, so the write then runs without sudo.
    const std::string user = setting.kiosk_user.empty() ? credentials.username : setting.kiosk_user;
    const bool with_password = !credentials.password.empty();
    const std::string where = " on " + credentials.host;

    std::string browser;
    // The browser is looked up only when enabling, and as the SSH user, so the kiosk user's PATH
    // is not consulted.
    if (setting.enabled) {
        std::vector<std::string> candidates(std::begin(browser_candidates),
                                            std::end(browser_candidates));
        auto [status, output] = session.run(
            remote_command_as(sh_command(find_browser_script, candidates), credentials.username,
                              credentials.username, with_password));
        // Exit status 3 from the script (no browser) or any other non-zero status becomes 409.
        if (status != 0) throw HttpError(409, std::string(no_browser) + where);
        browser = trimmed(output);
    }

    ssh::ExecOptions options;
    options.timeout = std::chrono::seconds(30);
    // Input is supplied only when sudo -S will actually be used: the kiosk user differs and a
    // password is known.
    if (user != credentials.username && with_password) options.input = credentials.password + "\n";
    auto argv = setting.enabled
                    ? sh_command(write_entry_script,
                                 {autostart_entry(browser, setting.mode, setting.app_url),
                                  autostart_file_name})
                    : sh_command(remove_entry_script, {autostart_file_name});
    auto [status, output] =
        session.run(remote_command_as(argv, user, credentials.username, with_password), options);
    // The failed command's output goes through mask_values with the password before it is put in
    // the error text.
    if (status != 0)
        throw HttpError(502, "Writing the auto-start entry as " + user + where + " failed: " +
                                 security::mask_values(trimmed(output), {credentials.password}));
    return applied_message(user, where, browser, setting);
}

std::string apply_on_this_machine(const KioskSetting& setting) {
    const std::string user = current_user();
    // Only the current user's entry can be written here; any other non-empty kiosk_user is refused
    // with 422.
    if (!setting.kiosk_user.empty() && setting.kiosk_user != user)
        throw HttpError(422,
                        "On this machine auto-start can only be set up for the current user (" +
                            user + ")");
    const auto path =
        std::filesystem::path(g_get_user_config_dir()) / "autostart" / autostart_file_name;
    // Removal ignores errors, so a missing file still reports success.
    if (!setting.enabled) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return applied_message(user, "", "", setting);
    }
    std::string browser;
    for (const char* candidate : browser_candidates) {
        // g_find_program_in_path returns an allocated string or null; the unique_ptr frees it with
        // g_free on every iteration.
        std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(candidate), g_free);
        if (found) {
            browser = found.get();
            break;
        }
    }
    if (browser.empty()) throw HttpError(409, no_browser);
    // The autostart directory may not exist yet on a fresh account.
    std::filesystem::create_directories(path.parent_path());
    store::write_file_atomic(path, autostart_entry(browser, setting.mode, setting.app_url));
    return applied_message(user, "", browser, setting);
}

} // namespace qx::device_management
