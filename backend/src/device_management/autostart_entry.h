// The XDG autostart entry that opens a web application in a full-screen or kiosk browser
// when the user's desktop session starts, and the checks on the values that go into it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::device_management {

enum class DisplayMode { fullscreen, kiosk };

// File name of our entry in ~/.config/autostart; applying again replaces it.
inline constexpr const char* autostart_file_name = "orvanta-kiosk.desktop";

// Browsers tried in this order.
inline constexpr const char* browser_candidates[] = {"chromium", "chromium-browser", "firefox"};

// "fullscreen" / "kiosk"; empty means fullscreen; anything else is nothing.
std::optional<DisplayMode> parse_display_mode(std::string_view text);

// An account name that is safe to hand to sudo and to print: letters, digits, '_', '-',
// '.', not starting with '-' or '.', at most 32 characters.
bool is_valid_username(std::string_view name);

// An http(s) address without whitespace or control characters (one line of the entry).
bool is_valid_app_url(std::string_view url);

// The browser's command line: the browser, its switches for the mode, the URL.
std::vector<std::string> browser_command(const std::string& browser_path, DisplayMode mode,
                                         const std::string& url);

// One argument as the Exec key wants it: in double quotes, with `"`, `` ` ``, `$` and `\`
// escaped, then backslashes doubled (string value escaping) and '%' written as "%%".
std::string quote_exec_argument(std::string_view argument);

// The whole .desktop file.
std::string autostart_entry(const std::string& browser_path, DisplayMode mode,
                            const std::string& url);

} // namespace qx::device_management
