// Which addresses the relays (the HTTP proxy and the speech relays) may reach. They exist so
// the page can talk to the user's own devices; they must not become an open proxy into this
// machine. Refused: any scheme but http and https; this service itself (its port on a
// loopback, unspecified or local interface address, however the address is spelled); and,
// for callers on other machines, the whole loopback range. The rule is applied to the
// address a connection really goes to (after name resolution and after every redirect),
// so spellings such as "127.1", "2130706433", "0x7f000001" or a name resolving to loopback
// do not slip through.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <gio/gio.h>

namespace qx::relay {

// The caller's input is malformed (unknown scheme, no host, a port that is not a number).
class BadTarget : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The target is well-formed but the rule refuses it.
class RefusedTarget : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TargetPolicy {
    std::uint16_t own_port = 0;  // the port this service listens on
    bool caller_is_local = true; // the request came from this machine
};

struct Target {
    std::string scheme; // "http" or "https"
    std::string host;   // as written, without brackets
    std::uint16_t port = 0;
};

// Parses an absolute http(s) address; throws BadTarget.
Target parse_http_url(const std::string& url);

// A device port given as text: an integer 1–65535; throws BadTarget.
std::uint16_t parse_port(const std::string& text);

// A device host given as text (name or address, IPv6 with or without brackets); throws
// BadTarget for an empty or malformed one. Returns it ready for an authority ("[::1]").
std::string authority_host(const std::string& text);

// Why `address`:`port` is refused under `policy`, or nothing when it may be reached.
std::optional<std::string> refusal_for(GInetAddress* address, std::uint16_t port,
                                       const TargetPolicy& policy);

// Watches the connections libsoup opens for `message` and cancels `cancellable` before a
// refused address is connected to. Keep the returned guard alive while the message runs;
// `refusal()` then says why a cancelled request was cancelled.
class ConnectGuard {
public:
    ConnectGuard(GObject* message, GCancellable* cancellable, TargetPolicy policy);
    ~ConnectGuard();
    ConnectGuard(const ConnectGuard&) = delete;
    ConnectGuard& operator=(const ConnectGuard&) = delete;

    const std::optional<std::string>& refusal() const { return m_refusal; }

private:
    static void on_network_event(GObject* message, GSocketClientEvent event, GIOStream* connection,
                                 gpointer self);

    GObject* m_message;
    GCancellable* m_cancellable;
    TargetPolicy m_policy;
    gulong m_handler = 0;
    std::optional<std::string> m_refusal;
};

} // namespace qx::relay
