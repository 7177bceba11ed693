// Checks on what a request announces in its head (target, headers, body size and type),
// made before any of its body is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "server/http.h"

namespace qx::server {

inline constexpr std::size_t max_path_length = 8 * 1024;
inline constexpr std::size_t max_query_length = 8 * 1024;
inline constexpr std::size_t max_header_bytes = 32 * 1024;

// 414 for an over-long path or query, 431 for over-large headers.
std::optional<http::Response> check_request_head(std::string_view path, std::string_view query,
                                                 std::size_t header_bytes);

struct BodyAnnouncement {
    bool present = false;                       // a body follows (length > 0, or chunked)
    std::optional<std::uint64_t> length;        // Content-Length, when given
    std::optional<std::string_view> media_type; // Content-Type, when given
};

// 413 when the announced length is over the route's cap, 415 when a JSON or multipart
// route gets a body of another type.
std::optional<http::Response> check_body(const http::Route& route, const BodyAnnouncement& body);

// The 413 answer for a body over `limit` bytes.
http::Response body_too_large(std::size_t limit);

} // namespace qx::server
