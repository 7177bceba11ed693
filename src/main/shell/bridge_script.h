// The script injected into the top frame of every allowed page: it defines
// window.__ORVANTA_HOST__ and is the only holder of the bridge secret.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::shell {

inline constexpr const char* bridge_handler_name = "orvantaHost";
// The window event through which the host delivers emitted events to the bridge.
inline constexpr const char* bridge_event_name = "orvanta-host-event";

// The host object is defined only when the page's origin is one of `origins`.
std::string bridge_script(std::string_view secret, const std::vector<std::string>& origins);

// A script that hands `event` with `payload_json` to the bridge's listeners. Both travel as
// string literals; the payload is parsed by the page, never evaluated.
std::string emit_script(std::string_view event, std::string_view payload_json);

} // namespace orvanta::shell
