/*
 * Early checks of a request against the size limits declared in the header, giving an error
 * response with readable sizes: 414 for the path or query, 431 for the headers, 413 for a body
 * over the route's limit, and 415 for the wrong media type. An empty result means the request
 * passes.
 */
#include "server/request_limits.h"

#include "common/ascii.h"
#include "server/response_writer.h"

namespace qx::server {
namespace {

std::string size_text(std::size_t bytes) {
    // Only exact multiples are shown in larger units, so the text never rounds: 4194304 gives "4
    // MiB", 8192 gives "8 KiB", 1500 gives "1500 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// "application/json; charset=utf-8" → "application/json"
std::string essence(std::string_view media_type) {
    // With no ";", npos takes the whole text. Trimming and lower-casing turn " Application/JSON ;
    // charset=utf-8" into "application/json".
    auto end = media_type.find(';');
    auto type = media_type.substr(0, end);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    return ascii_lower(std::string(type));
}

} // namespace

std::optional<http::Response> check_request_head(std::string_view path, std::string_view query,
                                                 std::size_t header_bytes) {
    // The path is checked before the query, and the query before the headers, so only the first
    // limit exceeded is reported.
    if (path.size() > max_path_length)
        return error_response(414, "The request path is longer than " + size_text(max_path_length));
    if (query.size() > max_query_length)
        return error_response(414,
                              "The query string is longer than " + size_text(max_query_length));
    if (header_bytes > max_header_bytes)
        return error_response(431,
                              "The request headers are larger than " + size_text(max_header_bytes));
    return std::nullopt;
}

http::Response body_too_large(std::size_t limit) {
    return error_response(413, "The request body is larger than " + size_text(limit) +
                                   ", the most this endpoint takes");
}

std::optional<http::Response> check_body(const http::Route& route, const BodyAnnouncement& body) {
    const auto limit = http::body_limit(route);
    // A declared length over the limit is refused before the presence check, so the body need not
    // be read to reject it.
    if (body.length && *body.length > limit) return body_too_large(limit);
    if (!body.present) return std::nullopt;
    const auto kind = http::body_kind(route);
    // A missing Content-Type gives an empty type, which fails the checks for JSON and multipart
    // routes. Other body kinds accept any type.
    const std::string type = body.media_type ? essence(*body.media_type) : std::string();
    if (kind == http::BodyKind::json && type != "application/json")
        return error_response(415, "The request body must be sent as application/json");
    if (kind == http::BodyKind::multipart && type != "multipart/form-data")
        return error_response(415, "The request body must be sent as multipart/form-data");
    return std::nullopt;
}

} // namespace qx::server
