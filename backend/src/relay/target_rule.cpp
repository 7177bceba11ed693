/*
 * Applies the relay target rule. The parse helpers turn caller text into a Target, a port or an
 * authority host, throwing BadTarget. refusal_for judges a resolved address and port, using the
 * loopback, unspecified and interface helpers. ConnectGuard hooks a libsoup message's network
 * events so refusal_for runs on each address being connected to and cancels the request on
 * refusal.
 */
#include "relay/target_rule.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "server/gobject_ptr.h"

namespace qx::relay {
namespace {

using server::adopt;
using server::GObjectPtr;

// 127.0.0.0/8, ::1 and their IPv4-mapped forms (::ffff:127.x.y.z).
bool is_loopback(GInetAddress* address) {
    if (g_inet_address_get_is_loopback(address)) return true;
    if (g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6) return false;
    const auto* bytes = g_inet_address_to_bytes(address);
    static constexpr guint8 mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes, mapped_prefix, sizeof mapped_prefix) == 0 && bytes[12] == 127;
}

// 0.0.0.0 and :: reach this machine too.
bool is_unspecified(GInetAddress* address) {
    return g_inet_address_get_is_any(address);
}

struct IfaddrsFree {
    void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};

// One of the addresses of this machine's network interfaces.
bool is_interface_address(GInetAddress* address) {
    ifaddrs* raw = nullptr;
    // A failing getifaddrs counts as no match.
    if (getifaddrs(&raw) != 0) return false;
    std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
    for (auto* entry = raw; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        auto family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        // g_socket_address_new_from_native needs the length of the native struct, which depends on
        // the family.
        auto size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        auto socket_address = adopt(g_socket_address_new_from_native(entry->ifa_addr, size));
        if (!socket_address) continue;
        auto* interface_address =
            g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(socket_address.get()));
        if (g_inet_address_equal(interface_address, address)) return true;
    }
    return false;
}

} // namespace

Target parse_http_url(const std::string& url) {
    GError* raw_error = nullptr;
    GUri* raw = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &raw_error);
    server::GErrorPtr error(raw_error);
    // On a null result g_uri_parse has set the error, so its message is available here.
    if (!raw) throw BadTarget("\"" + url + "\" is not a valid address: " + error->message);
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(raw, g_uri_unref);
    std::string scheme = g_uri_get_scheme(uri.get());
    if (scheme != "http" && scheme != "https")
        throw BadTarget("Only http and https addresses can be requested, not " + scheme + ":");
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host) throw BadTarget("\"" + url + "\" names no host");
    int port = g_uri_get_port(uri.get());
    if (port == -1) port = scheme == "https" ? 443 : 80;
    if (port < 1 || port > 65535) throw BadTarget("Port " + std::to_string(port) + " is not valid");
    return {scheme, host, static_cast<std::uint16_t>(port)};
}

std::uint16_t parse_port(const std::string& text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars into an unsigned rejects a sign, and overflow yields an error code. The end check
    // rejects trailing text such as "80x", and the range check rejects "0".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > 65535)
        throw BadTarget("The port must be a whole number from 1 to 65535, not \"" + text + "\"");
    return static_cast<std::uint16_t>(value);
}

std::string authority_host(const std::string& text) {
    std::string host = text;
    // "[]" (size 2) is not unwrapped and then fails the character check on '['.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host.size() > 253) throw BadTarget("A device host is required");
    if (g_hostname_is_ip_address(host.c_str()))
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
    for (char c : host) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
        if (!allowed) throw BadTarget("\"" + text + "\" is not a host name or address");
    }
    return host;
}

std::optional<std::string> refusal_for(GInetAddress* address, std::uint16_t port,
                                       const TargetPolicy& policy) {
    bool loopback = is_loopback(address) || is_unspecified(address);
    server::GCharPtr text(g_inet_address_to_string(address));
    // The own-port check comes first, so a self target on loopback gets this message even for a
    // remote caller.
    if (port == policy.own_port && (loopback || is_interface_address(address)))
        return std::string("This service itself (") + text.get() + ":" + std::to_string(port) +
               ") cannot be a relay target";
    if (loopback && !policy.caller_is_local)
        return std::string("Loopback addresses (") + text.get() +
               ") can only be relayed for callers on this machine";
    return std::nullopt;
}

ConnectGuard::ConnectGuard(GObject* message, GCancellable* cancellable, TargetPolicy policy)
    : m_message(message), m_cancellable(cancellable), m_policy(policy) {
    // `this` is the callback's data, so the guard must not move while connected; copying is
    // deleted.
    m_handler = g_signal_connect(message, "network-event", G_CALLBACK(on_network_event), this);
}

ConnectGuard::~ConnectGuard() {
    // Disconnecting here keeps the message from calling back into a destroyed guard, so the
    // message must still exist at this point.
    g_signal_handler_disconnect(m_message, m_handler);
}

void ConnectGuard::on_network_event(GObject*, GSocketClientEvent event, GIOStream* connection,
                                    gpointer self) {
    // While connecting, the connection already knows the address it is about to reach.
    if (event != G_SOCKET_CLIENT_CONNECTING || !G_IS_SOCKET_CONNECTION(connection)) return;
    auto* guard = static_cast<ConnectGuard*>(self);
    auto remote =
        adopt(g_socket_connection_get_remote_address(G_SOCKET_CONNECTION(connection), nullptr));
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote.get())) {
        // A non-inet remote address, such as a local socket, is refused outright.
        guard->m_refusal = "The relay reaches only network addresses";
    } else {
        auto* inet = G_INET_SOCKET_ADDRESS(remote.get());
        guard->m_refusal = refusal_for(g_inet_socket_address_get_address(inet),
                                       g_inet_socket_address_get_port(inet), guard->m_policy);
    }
    // Cancelling makes libsoup abandon the connect, and the caller reads refusal() to tell this
    // apart from other failures.
    if (guard->m_refusal) g_cancellable_cancel(guard->m_cancellable);
}

} // namespace qx::relay
