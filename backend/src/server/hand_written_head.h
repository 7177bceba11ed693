// The status line of an answer written by hand (early refusals, streamed answers, the
// health probe while the service opens), without asking libsoup for the phrase: the
// opening service answers before libsoup is loaded.
#pragma once

#include <string>

namespace qx::server {

// "HTTP/1.1 404 Not Found\r\n"; a status without a known phrase gets its class's.
std::string status_line(int status);

} // namespace qx::server
