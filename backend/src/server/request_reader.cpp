/*
 * Builds the http::Request that handlers see from a libsoup server message: the method, the path
 * rebuilt from segments the caller has already split, headers keyed by lower-case name, the parsed
 * query, optionally the flattened body, and the client's address with its loopback flag. With
 * RequestBody::skip the message body is never touched, so a body collected elsewhere can be moved
 * in afterwards. header() looks names up in the map built here, so it only finds lower-case names.
 */
#include "server/request_reader.h"

#include <algorithm>
#include <map>

#include "security/request_guard.h"
#include "server/gobject_ptr.h"
#include "server/query.h"

namespace qx::server {
namespace {

// Repeated headers become one entry, their values joined by ", " in the order libsoup yields them:
// "Accept: a" and "Accept: b" end up as "a, b" under "accept".
std::map<std::string, std::string> lower_case_headers(SoupMessageHeaders* headers) {
    std::map<std::string, std::string> result;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            auto& map = *static_cast<std::map<std::string, std::string>*>(data);
            std::string key(name);
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            auto [it, inserted] = map.emplace(key, value);
            if (!inserted) it->second += std::string(", ") + value;
        },
        &result);
    return result;
}

} // namespace

// Each segment gets a leading "/": {"api", "keys"} gives "/api/keys", {""} gives "/", and an empty
// vector builds "" and so falls back to "/".
std::string decoded_path(const std::vector<std::string>& segments) {
    std::string path;
    for (const auto& segment : segments)
        path += "/" + segment;
    return path.empty() ? "/" : path;
}

std::optional<std::string> header(const http::Request& request, const std::string& name) {
    auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return it->second;
}

http::Request read_request(SoupServerMessage* message, const std::vector<std::string>& segments,
                           RequestBody body) {
    http::Request request;
    request.method = soup_server_message_get_method(message);
    request.path = decoded_path(segments);
    request.headers = lower_case_headers(soup_server_message_get_request_headers(message));
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(message)))
        request.query = parse_query(query);
    if (body == RequestBody::read) {
        // Flattening joins the chunks libsoup has kept into one buffer; a null data pointer for an
        // empty body is replaced by "" so assign never reads from null.
        GPtr<GBytes> bytes(soup_message_body_flatten(soup_server_message_get_request_body(message)),
                           g_bytes_unref);
        gsize size = 0;
        auto data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        request.body.assign(data ? data : "", size);
    }
    // A missing remote host is stored as empty text, never as a null pointer.
    const char* remote = soup_server_message_get_remote_host(message);
    request.client_address = remote ? remote : "";
    request.from_loopback = security::is_loopback_address(request.client_address);
    return request;
}

} // namespace qx::server
