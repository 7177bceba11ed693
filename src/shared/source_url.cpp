/*
 * Validates download source addresses with GLib's GUri. check_source_url accepts https with any
 * host and http only when the host is "localhost" or a loopback IP literal, and it refuses an
 * empty host and any user information. resolve_source_url resolves a reference against a base and
 * runs the result through the same check, so a relative path cannot lead to an address that would
 * be refused. Every refusal is a SourceError that quotes the address.
 */
#include "shared/source_url.h"

#include <gio/gio.h>

#include "shared/gobject_ptr.h"

namespace orvanta::shared {
namespace {

using UriPtr = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

// The GError is owned as soon as parsing returns, so it is freed on both paths; its message is
// read only when parsing failed.
UriPtr parse(const std::string& url) {
    GError* raw_error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &raw_error);
    GErrorPtr error(raw_error);
    if (!uri) throw SourceError("invalid address \"" + url + "\": " + error->message);
    return UriPtr(uri, &g_uri_unref);
}

bool is_loopback_host(const std::string& host) {
    // Only this exact name is matched. Other names are never resolved, so "localhost.example.com"
    // yields no address and is refused.
    if (host == "localhost") return true;
    auto address = adopt(g_inet_address_new_from_string(host.c_str()));
    return address && g_inet_address_get_is_loopback(address.get());
}

} // namespace

void check_source_url(const std::string& url) {
    auto uri = parse(url);
    const std::string scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host) throw SourceError("address \"" + url + "\" names no host");
    // These checks come before the scheme test, so even an https address is refused without a host
    // or with credentials.
    if (g_uri_get_userinfo(uri.get()))
        throw SourceError("address \"" + url + "\" may not carry a user name or password");
    if (scheme == "https") return;
    if (scheme == "http" && is_loopback_host(host)) return;
    throw SourceError("address \"" + url +
                      "\" is not allowed: downloads come over https:// (plain http:// only "
                      "from this machine)");
}

std::string resolve_source_url(const std::string& base, const std::string& reference) {
    GError* raw_error = nullptr;
    GCharPtr resolved(
        g_uri_resolve_relative(base.c_str(), reference.c_str(), G_URI_FLAGS_NONE, &raw_error));
    GErrorPtr error(raw_error);
    // The error can be absent when resolving fails, hence the fallback text.
    if (!resolved)
        throw SourceError("invalid address \"" + reference +
                          "\": " + (error ? error->message : "cannot resolve"));
    std::string url = resolved.get();
    check_source_url(url);
    return url;
}

} // namespace orvanta::shared
