/*
 * Decides whether a top-frame URI is the embedded UI or the backend on the configured port, and
 * lists those origins plus the looser user-script patterns that cover them. allows() parses with
 * GLib's URI parser in encoded mode and refuses any URI carrying userinfo.
 */
#include "shell/origin_policy.h"

#include "shell/asset_scheme.h"
#include "shell/gobject_ptr.h"

#include <glib.h>

#include <array>

namespace orvanta::shell {

namespace {

constexpr std::array backend_hosts{"127.0.0.1", "localhost"};

} // namespace

bool OriginPolicy::allows(std::string_view page_uri) const {
    const std::string text(page_uri);
    auto uri = adopt_unique(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    // A URI that fails to parse, or has no host, is refused.
    if (!uri || !g_uri_get_host(uri.get())) return false;
    const std::string scheme = g_uri_get_scheme(uri.get());
    const std::string host = g_uri_get_host(uri.get());
    if (g_uri_get_userinfo(uri.get())) return false;
    // Asset pages must name the asset host with no explicit port; g_uri_get_port gives -1 when
    // none is written.
    if (scheme == asset_scheme_name) return host == asset_host && g_uri_get_port(uri.get()) == -1;
    if (scheme != "http" || g_uri_get_port(uri.get()) != m_port) return false;
    for (const char* allowed : backend_hosts) {
        if (host == allowed) return true;
    }
    return false;
}

std::vector<std::string> OriginPolicy::origins() const {
    std::vector<std::string> origins{asset_origin};
    for (const char* host : backend_hosts) {
        origins.push_back("http://" + std::string(host) + ":" + std::to_string(m_port));
    }
    return origins;
}

std::vector<std::string> OriginPolicy::injection_patterns() const {
    std::vector<std::string> patterns{std::string(asset_origin) + "/*"};
    for (const char* host : backend_hosts)
        patterns.push_back("http://" + std::string(host) + "/*");
    return patterns;
}

} // namespace orvanta::shell
