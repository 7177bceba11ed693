// The head of an answer written by hand (early refusals, streamed answers, the health probe
// while the service opens), without asking libsoup for the status phrase: the opening
// service answers before libsoup is loaded.
#pragma once

#include <string>
#include <string_view>

#include "server/http.h"

namespace qx::server {

// Status line ("HTTP/1.1 404 Not Found"; a status without a known phrase gets its class's),
// Content-Type, the `framing` header lines (each ending in CRLF: how the body is delimited),
// "Connection: close", the response's own headers and the blank line.
std::string hand_written_head(const http::Response& response, std::string_view framing);

} // namespace qx::server
