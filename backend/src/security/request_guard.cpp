/*
 * Checks for incoming HTTP requests. The peer address and the Host header are tested against
 * loopback, and the Origin header is sorted into kinds. An API key is taken from the X-API-Key or
 * Authorization header, and request paths are split into those that need a key and those that do
 * not.
 */
#include "security/request_guard.h"

#include "common/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <gio/gio.h>

namespace qx::security {
namespace {

struct Authority {
    std::string host;
    std::optional<std::uint16_t> port;
};

// "name", "name:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<Authority> parse_authority(std::string_view text) {
    Authority authority;
    std::string_view rest;
    // A bracketed IPv6 host keeps its brackets and is lower-cased: "[::1]:8080" gives host "[::1]"
    // and port 8080.
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        authority.host = ascii_lower(std::string(text.substr(0, close + 1)));
        rest = text.substr(close + 1);
    } else {
        // Unbracketed text splits at the first colon, so a bare IPv6 address such as "::1" leaves
        // an empty host and is refused.
        auto colon = text.find(':');
        authority.host = ascii_lower(std::string(text.substr(0, colon)));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (authority.host.empty()) return std::nullopt;
    if (!rest.empty()) {
        if (rest[0] != ':' || rest.size() < 2) return std::nullopt;
        unsigned value = 0;
        auto digits = rest.substr(1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Everything after ':' must be decimal digits with a value of at most 65535, so "host:80x"
        // and "host:70000" are both malformed.
        if (error != std::errc() || end != digits.data() + digits.size() || value > 65535)
            return std::nullopt;
        authority.port = static_cast<std::uint16_t>(value);
    }
    return authority;
}

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

} // namespace

bool is_loopback_address(std::string_view address) {
    std::string text(address);
    // The brackets are removed because the GLib parser takes the bare address; a host name does
    // not parse, so it gives false.
    if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
    GInetAddress* parsed = g_inet_address_new_from_string(text.c_str());
    if (!parsed) return false;
    bool loopback = g_inet_address_get_is_loopback(parsed);
    // IPv4-mapped IPv6 (::ffff:127.0.0.1) arrives from dual-stack listeners.
    if (!loopback && text.starts_with("::ffff:")) loopback = text.substr(7).starts_with("127.");
    g_object_unref(parsed);
    return loopback;
}

std::optional<Refusal> check_host(const std::optional<std::string>& host_header, std::uint16_t port,
                                  bool any_name) {
    if (!host_header || host_header->empty()) return Refusal{400, "Missing Host header"};
    auto authority = parse_authority(*host_header);
    if (!authority) return Refusal{400, "Malformed Host header"};
    // With any_name set, only a missing or malformed header is refused.
    if (any_name) return std::nullopt;
    static constexpr std::array loopback_names = {"127.0.0.1", "localhost", "[::1]"};
    bool loopback_name = std::find(loopback_names.begin(), loopback_names.end(), authority->host) !=
                         loopback_names.end();
    // A Host without a port counts as port 80: with the server on 8080, "localhost" is refused,
    // while "LOCALHOST:8080" passes after lower-casing.
    std::uint16_t named_port = authority->port.value_or(80);
    if (!loopback_name || named_port != port)
        return Refusal{403, "Host '" + *host_header + "' is not this server"};
    return std::nullopt;
}

OriginKind classify_origin(const std::optional<std::string>& origin,
                           const std::optional<std::string>& host_header) {
    if (!origin) return OriginKind::absent;
    if (*origin == embedded_origin) return OriginKind::embedded;
    if (host_header && ascii_lower(*origin) == "http://" + ascii_lower(*host_header))
        return OriginKind::same_origin;
    return OriginKind::foreign;
}

std::optional<std::string> presented_key(const std::map<std::string, std::string>& headers) {
    // The lookups use lower-case names, so `headers` must hold its names lower-cased. A blank
    // X-API-Key falls through to Authorization.
    if (auto it = headers.find("x-api-key"); it != headers.end()) {
        std::string key = trim(it->second);
        if (!key.empty()) return key;
    }
    if (auto it = headers.find("authorization"); it != headers.end()) {
        std::string value = trim(it->second);
        // Only the Bearer scheme counts, in any case: "bearer  abc" gives "abc", while "Basic abc"
        // gives nothing.
        if (value.size() > 7 && ascii_lower(std::string(value.substr(0, 7))) == "bearer ") {
            std::string key = trim(value.substr(7));
            if (!key.empty()) return key;
        }
    }
    return std::nullopt;
}

bool needs_key(std::string_view path) {
    // "/api", "/mcp" and anything under "/api/", "/ws/" or "/mcp/" need a key; "/apix" and a bare
    // "/ws" do not.
    return path == "/api" || path.starts_with("/api/") || path.starts_with("/ws/") ||
           path == "/mcp" || path.starts_with("/mcp/");
}

} // namespace qx::security
