// Turns a libsoup message into the http::Request that handlers see.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "server/http.h"

namespace qx::server {

enum class RequestBody { read, skip };

// `segments` are the split request path; the query is decoded, header names lower-cased,
// and the client classified as loopback or not.
http::Request read_request(SoupServerMessage* message, const std::vector<std::string>& segments,
                           RequestBody body);

// The path rebuilt from its segments ("/" for none).
std::string decoded_path(const std::vector<std::string>& segments);

// A request header by lower-case name.
std::optional<std::string> header(const http::Request& request, const std::string& name);

} // namespace qx::server
