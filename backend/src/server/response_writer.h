// Puts an http::Response into a libsoup message: headers, body, or a file (with Range).
#pragma once

#include <optional>
#include <string>

#include <libsoup/soup.h>

#include "server/http.h"

namespace qx::server {

http::Response error_response(int status, const std::string& detail);

// `range` is the request's Range header. Returns the status actually sent.
int write_response(SoupServerMessage* message, http::Response response,
                   const std::optional<std::string>& range);

} // namespace qx::server
