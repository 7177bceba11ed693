// A request head read from the connection before libsoup has it, parsed just far enough to
// answer the health probe while the service opens (libsoup is not loaded yet then). Anything
// unusual is left to libsoup: the caller hands the connection on when this gives nothing.
#pragma once

#include <optional>
#include <string_view>

#include "server/http.h"

namespace qx::server {

// Method, path (as sent, not decoded), query (as sent) and headers (lower-case names, repeats
// joined with ", "). Nothing for a head that is not a plain HTTP/1.x request with an
// absolute path, or that has a malformed or folded header line.
struct RawHead {
    http::Request request;
    std::string raw_query;
};
std::optional<RawHead> parse_raw_head(std::string_view head);

} // namespace qx::server
