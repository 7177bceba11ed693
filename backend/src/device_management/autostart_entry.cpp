/*
 * Builds the text of a .desktop autostart file that starts a browser on a URL, plus the checks on
 * the user name, URL and display mode that feed it. browser_command picks switches from the
 * browser's file name and the mode. autostart_entry then quotes each argument with
 * quote_exec_argument and joins them into the Exec line.
 */
#include "device_management/autostart_entry.h"

#include <filesystem>

namespace qx::device_management {

std::optional<DisplayMode> parse_display_mode(std::string_view text) {
    if (text.empty() || text == "fullscreen") return DisplayMode::fullscreen;
    if (text == "kiosk") return DisplayMode::kiosk;
    return std::nullopt;
}

bool is_valid_username(std::string_view name) {
    // Refusing a leading '-' keeps the name from being read as an option by the command it is
    // passed to.
    if (name.empty() || name.size() > 32 || name.front() == '-' || name.front() == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool is_valid_app_url(std::string_view url) {
    if (!(url.starts_with("http://") || url.starts_with("https://")) || url.size() > 2048)
        return false;
    // Bytes are read as unsigned, so UTF-8 bytes (0x80 and up) pass while space, controls and DEL
    // are refused; a newline would split the entry's Exec line.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

std::vector<std::string> browser_command(const std::string& browser_path, DisplayMode mode,
                                         const std::string& url) {
    const auto name = std::filesystem::path(browser_path).filename().string();
    std::vector<std::string> command{browser_path};
    // The family is judged by file name alone: "/usr/bin/firefox-esr" counts as Firefox and gets
    // --kiosk whatever the mode.
    if (name.starts_with("firefox")) {
        // Firefox has no start-in-fullscreen switch; kiosk is its only full-screen start.
        command.push_back("--kiosk");
    } else if (mode == DisplayMode::kiosk) {
        command.insert(command.end(), {"--kiosk", "--noerrdialogs", "--disable-infobars"});
    } else {
        command.push_back("--start-fullscreen");
    }
    // Example: chromium in fullscreen gives {path, --start-fullscreen, --no-first-run, url};
    // Firefox gets no first-run switch.
    if (!name.starts_with("firefox")) command.push_back("--no-first-run");
    command.push_back(url);
    return command;
}

std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // First layer, shell-style escaping inside double quotes. Example: 50%$x becomes "50%\$x"
        // here, and the second loop turns it into "50%%\\$x".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '%')
            escaped += "%%";
        else
            escaped += c;
    }
    return escaped;
}

std::string autostart_entry(const std::string& browser_path, DisplayMode mode,
                            const std::string& url) {
    std::string exec;
    for (const auto& argument : browser_command(browser_path, mode, url))
        exec += (exec.empty() ? "" : " ") + quote_exec_argument(argument);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvanta auto-start\n"
           "Comment=Opens the deployed application at login\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

} // namespace qx::device_management
