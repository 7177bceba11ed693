// Answers a request before its body is read, then closes the connection: the client learns
// at once that its upload is refused, and not one more byte of it is kept.
#pragma once

#include <libsoup/soup.h>

#include "server/http.h"

namespace qx::server {

// Takes the connection away from libsoup, writes `response` (JSON body, "Connection:
// close") and drains what the client still sends for a few seconds before closing, so the
// answer is not lost to a reset. Returns the status sent.
int answer_and_close(SoupServerMessage* message, const http::Response& response);

// The same on a connection libsoup never had (takes a reference of its own). Without
// `with_body` (the answer to a HEAD request), the head alone, Content-Length still that of
// the body.
void answer_and_close(GIOStream* stream, const http::Response& response, bool with_body = true);

} // namespace qx::server
