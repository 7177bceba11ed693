/*
 * Sorts every address the window is asked to load into allow, stay or open_in_browser, then acts
 * on it. decide_navigation judges by scheme and then by host; handle_navigation logs, asks
 * decide_navigation and answers the web view, calling the browser callback only for
 * open_in_browser.
 */
#include "navigation.h"

#include "shell/asset_scheme.h"
#include "shell/gobject_ptr.h"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <array>

namespace orvanta {

namespace {

// The embedded UI's host name ("localhost") and the loopback names; the port is not looked at.
constexpr std::array window_hosts{shell::asset_host, "localhost", "127.0.0.1"};

} // namespace

NavigationDecision decide_navigation(std::string_view url) {
    const std::string text(url);
    const auto scheme = shell::adopt_unique(g_uri_parse_scheme(text.c_str()));
    const bool web = scheme && (g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
                                g_ascii_strcasecmp(scheme.get(), "https") == 0);
    if (scheme && g_ascii_strcasecmp(scheme.get(), "file") == 0) return NavigationDecision::stay;
    if (!web) return NavigationDecision::allow; // app:, data:, blob:, about: ...

    auto uri = shell::adopt_unique(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    if (host) {
        for (const char* allowed : window_hosts) {
            if (g_ascii_strcasecmp(host, allowed) == 0) return NavigationDecision::allow;
        }
    }
    // Also reached when the web address does not parse or has no host.
    return NavigationDecision::open_in_browser;
}

bool handle_navigation(const std::string& url,
                       const std::function<void(const std::string&)>& open_in_browser) {
    spdlog::info("Navigation: {}", url);
    const NavigationDecision decision = decide_navigation(url);
    if (decision == NavigationDecision::allow) return true;
    if (decision == NavigationDecision::stay) {
        spdlog::info("Staying in the application instead of opening {}", url);
        return false;
    }
    spdlog::info("Opening external URL in browser: {}", url);
    open_in_browser(url);
    return false;
}

} // namespace orvanta
