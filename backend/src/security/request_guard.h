// The checks every request passes before it reaches a route: the Host header (against DNS
// rebinding), the Origin (cross-origin calls only from the desktop host's embedded page),
// and, for other machines while LAN access is on, an API key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qx::security {

// The only foreign origin allowed to call the API: the desktop host's embedded UI.
inline constexpr std::string_view embedded_origin = "app://localhost";

struct Refusal {
    int status;
    std::string detail;
};

bool is_loopback_address(std::string_view address);

// Only loopback names with this server's port are accepted, unless `any_name` (used for
// requests from other machines while LAN access is on: they must carry a key anyway).
std::optional<Refusal> check_host(const std::optional<std::string>& host_header, std::uint16_t port,
                                  bool any_name);

enum class OriginKind {
    absent,      // no Origin header: not a browser cross-origin call
    same_origin, // the page was served by this server
    embedded,    // app://localhost: gets CORS headers
    foreign,     // anything else: refused
};
OriginKind classify_origin(const std::optional<std::string>& origin,
                           const std::optional<std::string>& host_header);

// The key presented in `X-API-Key` or `Authorization: Bearer`; `headers` have lower-case names.
std::optional<std::string> presented_key(const std::map<std::string, std::string>& headers);

// Paths that need a key from other machines while LAN access is on: the API, the
// WebSockets and the MCP endpoint.
bool needs_key(std::string_view path);

} // namespace qx::security
