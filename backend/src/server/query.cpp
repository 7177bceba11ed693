/*
 * Splits a raw query at each "&" and each pair at its first "=", decodes name and value, and keeps
 * repeats in a multimap.
 */
#include "server/query.h"

#include <glib.h>

#include <algorithm>
#include <optional>

namespace qx::server {
namespace {

// "+" becomes a space before percent-decoding, so an escaped "%2B" still decodes to "+". The
// result is empty when GLib rejects the escapes.
std::optional<std::string> decode_component(std::string_view raw) {
    std::string text(raw);
    std::replace(text.begin(), text.end(), '+', ' ');
    char* decoded = g_uri_unescape_string(text.c_str(), nullptr);
    if (!decoded) return std::nullopt;
    std::string result(decoded);
    g_free(decoded);
    return result;
}

} // namespace

std::multimap<std::string, std::string> parse_query(std::string_view raw_query) {
    std::multimap<std::string, std::string> result;
    std::size_t start = 0;
    while (start < raw_query.size()) {
        std::size_t end = raw_query.find('&', start);
        if (end == std::string_view::npos) end = raw_query.size();
        std::string_view pair = raw_query.substr(start, end - start);
        start = end + 1;
        // Empty segments from "a=1&&b=2" or from a trailing "&" are skipped.
        if (pair.empty()) continue;
        std::size_t equals = pair.find('=');
        auto name = decode_component(pair.substr(0, equals));
        // A pair without "=", such as "flag", gets an empty value.
        auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                      : decode_component(pair.substr(equals + 1));
        if (name && value) result.emplace(std::move(*name), std::move(*value));
    }
    return result;
}

} // namespace qx::server
