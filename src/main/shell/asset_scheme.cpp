#include "shell/asset_scheme.h"

#include <array>
#include <utility>

namespace orvanta::shell {

namespace {

struct MimeEntry {
    std::string_view extension;
    std::string_view mime_type;
};

// The types a Vite build produces; a fixed table keeps them independent of the desktop's
// MIME database (module scripts are refused without a script type).
constexpr std::array mime_table{
    MimeEntry{".html", "text/html"},        MimeEntry{".js", "text/javascript"},
    MimeEntry{".mjs", "text/javascript"},   MimeEntry{".css", "text/css"},
    MimeEntry{".json", "application/json"}, MimeEntry{".map", "application/json"},
    MimeEntry{".svg", "image/svg+xml"},     MimeEntry{".png", "image/png"},
    MimeEntry{".jpg", "image/jpeg"},        MimeEntry{".jpeg", "image/jpeg"},
    MimeEntry{".gif", "image/gif"},         MimeEntry{".webp", "image/webp"},
    MimeEntry{".ico", "image/x-icon"},      MimeEntry{".woff", "font/woff"},
    MimeEntry{".woff2", "font/woff2"},      MimeEntry{".wasm", "application/wasm"},
    MimeEntry{".txt", "text/plain"},
};

// Builds an AssetError-coded error in the asset domain, owned by the returned pointer.
GUnique<GError> asset_error(AssetError code, const std::string& message) {
    return adopt_unique(
        g_error_new_literal(asset_error_quark(), static_cast<int>(code), message.c_str()));
}

} // namespace

GQuark asset_error_quark() {
    return g_quark_from_static_string("orvanta-asset-error-quark");
}

// The first suffix in table order wins and the match is case-sensitive: "app.min.js" gives
// text/javascript, while "logo.PNG" falls through to octet-stream.
std::string mime_type_for(std::string_view path) {
    for (const auto& entry : mime_table) {
        if (path.ends_with(entry.extension)) return std::string(entry.mime_type);
    }
    return "application/octet-stream";
}

// Stores the resource pointer as given; no reference is taken here.
AssetScheme::AssetScheme(GResource* resource, std::string prefix)
    : m_resource(resource), m_prefix(std::move(prefix)) {}

AssetLookup AssetScheme::open(std::string_view path) const {
    // An empty path or "/" serves the start page. Any other path keeps its leading slash, which
    // joins it to the prefix.
    std::string raw(path.empty() || path == "/" ? "/index.html" : path);
    // Decoding happens before lookup, so "/a%20b.png" looks for prefix + "/a b.png". A path the
    // decoder rejects comes back null and becomes not_found.
    auto decoded = adopt_unique(g_uri_unescape_string(raw.c_str(), nullptr));
    if (!decoded) return asset_error(AssetError::not_found, "Malformed asset path: " + raw);
    const std::string resource_path = m_prefix + decoded.get();

    GError* raw_error = nullptr;
    gsize size = 0;
    // get_info runs first to get the size the response needs. Its own error is dropped, so a
    // missing file reports as not_found in the asset domain.
    if (!g_resource_get_info(m_resource, resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size,
                             nullptr, &raw_error)) {
        g_clear_error(&raw_error);
        return asset_error(AssetError::not_found, std::string("No such asset: ") + decoded.get());
    }
    GInputStream* stream = g_resource_open_stream(m_resource, resource_path.c_str(),
                                                  G_RESOURCE_LOOKUP_FLAGS_NONE, &raw_error);
    // A stream failure after a successful lookup passes GLib's own error through unchanged.
    if (!stream) return adopt_unique(raw_error);
    return Asset{adopt_gref(stream), mime_type_for(decoded.get()), size};
}

void AssetScheme::register_on(WebKitWebContext* context) {
    // The user data is this, with no destroy notify, so the object must outlive the context's use
    // of the scheme.
    webkit_web_context_register_uri_scheme(context, asset_scheme_name, &AssetScheme::on_request,
                                           this, nullptr);
    // Secure, so the start page may call the loopback backend and use modern web features.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme_name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme_name);
}

void AssetScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<const AssetScheme*>(self)->answer(request);
}

void AssetScheme::answer(WebKitURISchemeRequest* request) const {
    auto uri = adopt_unique(
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
    // The host must equal "localhost" exactly; an unparsable URI or one without a host is refused
    // too.
    if (!uri || g_strcmp0(g_uri_get_host(uri.get()), asset_host) != 0) {
        auto error =
            asset_error(AssetError::wrong_host, "Assets are served only by app://localhost");
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The path is handed over still percent-encoded; open decodes it.
    auto lookup = open(g_uri_get_path(uri.get()));
    if (auto* error = std::get_if<GUnique<GError>>(&lookup)) {
        webkit_uri_scheme_request_finish_error(request, error->get());
        return;
    }
    auto& asset = std::get<Asset>(lookup);
    auto response = adopt_gref(
        webkit_uri_scheme_response_new(asset.stream.get(), static_cast<gint64>(asset.size)));
    webkit_uri_scheme_response_set_content_type(response.get(), asset.mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace orvanta::shell
