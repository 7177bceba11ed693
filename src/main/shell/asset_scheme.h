// The embedded web UI served to the web view under app://localhost/ from a GResource.
#pragma once

#include "shell/gobject_ptr.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <variant>

namespace orvanta::shell {

inline constexpr const char* asset_scheme_name = "app";
inline constexpr const char* asset_host = "localhost";
inline constexpr const char* asset_origin = "app://localhost";

// Errors of the asset scheme, in their own domain so the web view's error page names them.
GQuark asset_error_quark();
enum class AssetError { not_found = 1, wrong_host = 2 };

struct Asset {
    GRef<GInputStream> stream;
    std::string mime_type;
    gsize size = 0;
};

using AssetLookup = std::variant<Asset, GUnique<GError>>;

// MIME type from the file name's extension; "application/octet-stream" when unknown.
std::string mime_type_for(std::string_view path);

class AssetScheme {
public:
    // `resource` holds the web UI's files under `prefix` (no trailing slash).
    AssetScheme(GResource* resource, std::string prefix);

    // `path` is the request path, percent-encoded as in the URL; "/" is the start page.
    AssetLookup open(std::string_view path) const;

    // Serves app://localhost/ in `context` for as long as this object lives.
    void register_on(WebKitWebContext* context);

private:
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void answer(WebKitURISchemeRequest* request) const;

    GResource* m_resource;
    std::string m_prefix;
};

} // namespace orvanta::shell
