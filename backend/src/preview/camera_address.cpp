/*
 * Validates camera addresses before they reach the converter and hides their credentials when they
 * are shown. A bad address becomes an HTTP 422 naming the rtsp_url field.
 */
#include "preview/camera_address.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "server/http.h"

namespace qx::preview {
namespace {

constexpr std::size_t kMaxAddress = 2048;

struct UriUnref {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};

[[noreturn]] void refuse(const std::string& why) {
    throw http::HttpError(422, "rtsp_url " + why);
}

} // namespace

std::string checked_camera_address(std::string_view address) {
    if (address.empty()) refuse("is required");
    if (address.size() > kMaxAddress) refuse("is too long");
    // Bytes 0x80 and above pass, since the lambda sees them as unsigned; space, control bytes and
    // DEL are refused before parsing.
    if (std::any_of(address.begin(), address.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        refuse("must not contain spaces or control characters");
    std::string text(address);
    std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) refuse("is not a valid address");
    std::string scheme = g_uri_get_scheme(uri.get());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "rtsp" && scheme != "rtsps")
        refuse("must start with rtsp:// or rtsps:// (got " + scheme + ":)");
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host) refuse("has no host");
    return text;
}

std::string redacted_camera_address(std::string_view address) {
    std::string text(address);
    auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos) return text;
    auto authority = scheme_end + 3;
    auto authority_end = text.find_first_of("/?#", authority);
    auto at = text.rfind('@', authority_end == std::string::npos ? text.size() : authority_end);
    // With no '@' in the authority the address comes back unchanged.
    if (at == std::string::npos || at < authority) return text;
    return text.substr(0, authority) + "***@" + text.substr(at + 1);
}

} // namespace qx::preview
