/*
 * Builds the text of an HTTP/1.1 response head without libsoup. A fixed table gives the reason
 * phrase for each known status, and hand_written_head joins the status line, the content type, the
 * caller's framing lines, "Connection: close", the response headers and the closing blank line.
 */
#include "server/hand_written_head.h"

#include <string_view>

namespace qx::server {
namespace {

struct Phrase {
    int status;
    std::string_view text;
};

// The table is searched in a linear pass, so entry order does not matter; a status missing from it
// falls back in phrase_of.
constexpr Phrase phrases[] = {
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {507, "Insufficient Storage"},
};

std::string_view phrase_of(int status) {
    for (const auto& phrase : phrases)
        if (phrase.status == status) return phrase.text;
    // The fallback goes by class alone: 418 gives "Error", while 299 and even 100 give "OK".
    return status < 400 ? "OK" : "Error";
}

} // namespace

std::string hand_written_head(const http::Response& response, std::string_view framing) {
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       std::string(phrase_of(response.status)) + "\r\n";
    text += "Content-Type: " + response.content_type + "\r\n";
    // The framing is inserted verbatim, so each of its lines must already end in CRLF or the next
    // header runs into it.
    text += framing;
    text += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        text += name + ": " + value + "\r\n";
    // The extra CRLF ends the head, so the body can follow directly.
    return text + "\r\n";
}

} // namespace qx::server
