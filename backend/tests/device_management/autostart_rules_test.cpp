// The pure rules behind the device-management endpoints: which desktop user is the
// default, how the autostart entry quotes what it runs, which values are accepted, and
// the command text that acts as another user over SSH.
#include <gtest/gtest.h>

#include "device_management/app_url.h"
#include "device_management/autostart_entry.h"
#include "device_management/desktop_users.h"
#include "device_management/kiosk_setup.h"
#include "server/access_log.h"

namespace {

namespace dm = qx::device_management;
using nlohmann::json;

// Joins the usernames with commas and marks the default with `*`. For example, pi as default
// followed by kiosk gives "pi*,kiosk"; an empty list gives "".
std::string listed(const std::vector<dm::DesktopUser>& users) {
    std::string text;
    for (const auto& user : users)
        text += (text.empty() ? "" : ",") + user.username + (user.is_default ? "*" : "");
    return text;
}

// In the second case there is no graphical line, so the SSH user kiosk becomes the default. In the
// third, admin is not a desktop user, so the first user wins. The fifth case shows that CR is
// trimmed, a repeated user is listed once, and unknown or blank lines are ignored.
TEST(DesktopUsers, DefaultIsGraphicalThenSshUserThenFirst) {
    struct Case {
        const char* output;
        const char* ssh_user;
        const char* expected;
    } cases[] = {
        {"user:pi\nuser:kiosk\ngraphical:pi\n", "kiosk", "pi*,kiosk"},
        {"user:pi\nuser:kiosk\n", "kiosk", "pi,kiosk*"},
        {"user:pi\nuser:kiosk\n", "admin", "pi*,kiosk"},
        // A graphical session of an account that is not a desktop user does not count.
        {"user:pi\nuser:kiosk\ngraphical:gdm\ngraphical:kiosk\n", "pi", "pi,kiosk*"},
        {"user:pi\r\nuser:pi\nnoise\n\n", "x", "pi*"},
        {"", "pi", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed(dm::parse_desktop_users(c.output, c.ssh_user)), c.expected) << c.output;
}

TEST(AutostartEntry, ExecQuotesEveryArgumentForTheDesktopFile) {
    EXPECT_EQ(dm::quote_exec_argument("http://h:8080/a"), "\"http://h:8080/a\"");
    // `$` and `"` get a backslash, which string escaping doubles; `%` becomes `%%`.
    EXPECT_EQ(dm::quote_exec_argument("http://h/?q=$(id)&x=\"1\"%20"),
              "\"http://h/?q=\\\\$(id)&x=\\\\\"1\\\\\"%%20\"");
    // The source literal hides the real strings. The input is a\b`c and the result is
    // "a\\\\b\\`c": a backslash gains one escape and then doubles, and a backtick gains a
    // backslash that then doubles.
    EXPECT_EQ(dm::quote_exec_argument("a\\b`c"), "\"a\\\\\\\\b\\\\`c\"");

    auto entry =
        dm::autostart_entry("/usr/bin/chromium", dm::DisplayMode::kiosk, "http://127.0.0.1:8080/");
    // Every word of the kiosk command, browser path included, appears double-quoted on the single
    // Exec line.
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=\"/usr/bin/chromium\" \"--kiosk\" \"--noerrdialogs\" "
                         "\"--disable-infobars\" \"--no-first-run\" \"http://127.0.0.1:8080/\"\n"),
              std::string::npos)
        << entry;
}

TEST(AutostartEntry, BrowserSwitchesFollowTheModeAndTheBrowser) {
    using Mode = dm::DisplayMode;
    // The two chromium paths get different switch sets depending on the mode, while firefox gets
    // --kiosk in both modes. The URL is always last.
    const std::tuple<const char*, Mode, std::vector<std::string>> cases[] = {
        {"/usr/bin/chromium",
         Mode::fullscreen,
         {"/usr/bin/chromium", "--start-fullscreen", "--no-first-run", "U"}},
        {"/usr/bin/chromium-browser",
         Mode::kiosk,
         {"/usr/bin/chromium-browser", "--kiosk", "--noerrdialogs", "--disable-infobars",
          "--no-first-run", "U"}},
        {"/usr/bin/firefox", Mode::fullscreen, {"/usr/bin/firefox", "--kiosk", "U"}},
        {"/usr/bin/firefox", Mode::kiosk, {"/usr/bin/firefox", "--kiosk", "U"}},
    };
    for (const auto& [browser, mode, expected] : cases)
        EXPECT_EQ(dm::browser_command(browser, mode, "U"), expected) << browser;
}

TEST(AutostartEntry, AcceptsOnlySafeValues) {
    // An empty value falls back to fullscreen. Matching is case-sensitive, so "Kiosk" yields an
    // empty result.
    EXPECT_EQ(dm::parse_display_mode(""), dm::DisplayMode::fullscreen);
    EXPECT_EQ(dm::parse_display_mode("kiosk"), dm::DisplayMode::kiosk);
    EXPECT_FALSE(dm::parse_display_mode("Kiosk"));

    for (const char* name : {"pi", "kiosk_user", "a.b-c", "User1"})
        EXPECT_TRUE(dm::is_valid_username(name)) << name;
    // Rejected names cover the empty name, a leading dash or dot, a space, shell characters, and
    // the 33-character name.
    for (const char* name :
         {"", "-u", ".hidden", "a b", "a;b", "x$", "abcdefghijklmnopqrstuvwxyz0123456"})
        EXPECT_FALSE(dm::is_valid_username(name)) << name;

    for (const char* url : {"http://localhost:8080", "https://a.example/x?y=1#z"})
        EXPECT_TRUE(dm::is_valid_app_url(url)) << url;
    // Only http and https are accepted, and any whitespace is refused. A newline would otherwise
    // start a new line, such as an extra Exec key, in the line-based desktop entry.
    for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "http://a b",
                            "http://a\nExec=evil", "http://a\t"})
        EXPECT_FALSE(dm::is_valid_app_url(url)) << url;
}

// The named preset's completion.autostart.url wins. A preset without it, or no preset id, falls
// back to post_deployment.autostart.url, and with neither the result is "".
TEST(AutostartEntry, DefaultUrlComesFromThePresetCompletionElseThePostDeploymentBlock) {
    json deployment = {
        {"presets",
         {{{"id", "kiosk_preset"}, {"completion", {{"autostart", {{"url", "http://preset"}}}}}},
          {{"id", "plain"}}}},
        {"post_deployment", {{"autostart", {{"enabled", true}, {"url", "http://solution"}}}}}};
    EXPECT_EQ(dm::default_app_url(deployment, "kiosk_preset"), "http://preset");
    EXPECT_EQ(dm::default_app_url(deployment, "plain"), "http://solution");
    EXPECT_EQ(dm::default_app_url(deployment, ""), "http://solution");
    EXPECT_EQ(dm::default_app_url({{"post_deployment", {{"success_message", "x"}}}}, ""), "");
}

// When the target user equals the SSH user there is no sudo, and each argument is single-quoted,
// with an inner ' written as '\''. Otherwise, a true last argument gives sudo -S with an empty
// prompt, and false gives sudo -n.
TEST(KioskCommands, AnotherUserIsReachedThroughSudoWithEveryValueQuoted) {
    EXPECT_EQ(dm::remote_command_as({"sh", "-c", "echo \"$1\"", "sh", "it's"}, "pi", "pi", true),
              "'sh' '-c' 'echo \"$1\"' 'sh' 'it'\\''s'");
    EXPECT_EQ(dm::remote_command_as({"true"}, "kiosk", "pi", true),
              "sudo -S -p '' -H -u 'kiosk' -- 'true'");
    EXPECT_EQ(dm::remote_command_as({"true"}, "kiosk", "pi", false),
              "sudo -n -H -u 'kiosk' -- 'true'");
}

TEST(DesktopUsersProbe, PasswordInTheQueryNeverReachesTheAccessLog) {
    // The page sends the SSH password in the probe's query string.
    auto line = qx::server::access_log_line("POST", "/api/device-management/probe-desktop-users",
                                            "host=10.0.0.5&username=pi&password=s3cr%21t", 200,
                                            std::chrono::milliseconds(5));
    // Only the password value is masked, as ***. The other query parameters keep their values in
    // the line.
    EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    EXPECT_NE(line.find("host=10.0.0.5&username=pi&password=***"), std::string::npos) << line;
}

} // namespace
