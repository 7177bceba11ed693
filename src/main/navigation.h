// What the main window may show: the embedded UI and loopback addresses stay in the window;
// any other web address opens in the user's browser and the window does not move.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvanta {

// `stay`: the window neither moves nor hands the address on. Local files: a file: page (a
// dropped file, a link in content) would replace the application with no way back.
enum class NavigationDecision { allow, open_in_browser, stay };

NavigationDecision decide_navigation(std::string_view url);

// The window's navigation handler: logs, hands denied addresses to `open_in_browser` (its
// result is ignored) and returns whether the web view may load `url`.
bool handle_navigation(const std::string& url,
                       const std::function<void(const std::string&)>& open_in_browser);

} // namespace orvanta
