/*
 * Fetches a URL's body with libsoup under a byte cap. The address is checked against the source
 * rules first. A fresh session then sends the GET, and the address reached after any redirects is
 * checked again. After that the status, the declared Content-Length and finally the streamed body
 * are each held to `max_bytes`. Every failure surfaces as a FetchError naming the address.
 */
#include "content_updates/http_fetch.h"

#include <libsoup/soup.h>

#include "app/config.h"
#include "content_updates/source_url.h"
#include "server/gobject_ptr.h"

namespace qx::content_updates {
namespace {

using server::adopt;
using server::GErrorPtr;
using server::GObjectPtr;

// Passed as libsoup's "timeout" session property.
constexpr unsigned kTimeoutSeconds = 60;
// Read buffer size for the body, 64 KiB per read.
constexpr std::size_t kChunk = 64 * 1024;

std::string too_large(const std::string& url, std::size_t max_bytes) {
    return "download of " + url + " is larger than " + std::to_string(max_bytes) + " bytes";
}

// Reads the whole stream, failing once more than `max_bytes` arrived.
std::string read_limited(GInputStream* stream, const std::string& url, std::size_t max_bytes) {
    std::string body;
    // One buffer is reused for every read; only the `got` bytes of each read are appended.
    std::string chunk(kChunk, '\0');
    while (true) {
        GError* raw_error = nullptr;
        gssize got = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &raw_error);
        // Wrapped before `got` is tested, so the GError is released on every path.
        GErrorPtr error(raw_error);
        if (got < 0) throw FetchError("download of " + url + " failed: " + error->message);
        if (got == 0) return body;
        // Tested before appending, so `body` never exceeds the cap. With max_bytes 100 and 90
        // bytes held, a 20-byte read throws instead of growing to 110.
        if (body.size() + static_cast<std::size_t>(got) > max_bytes)
            throw FetchError(too_large(url, max_bytes));
        body.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

} // namespace

std::string fetch_bytes(const std::string& url, std::size_t max_bytes) {
    try {
        // Done before any session or connection is made, so a refused address causes no network
        // traffic.
        check_source_url(url);
    } catch (const SourceError& error) {
        throw FetchError(error.what());
    }
    // A session per download: libsoup sessions belong to the thread that uses them, and
    // this runs on whichever worker picked up the request.
    auto session = adopt(soup_session_new_with_options(
        "timeout", kTimeoutSeconds, "user-agent",
        (std::string("quorvex/") + app::service_version).c_str(), nullptr));
    auto message = adopt(soup_message_new("GET", url.c_str()));
    if (!message) throw FetchError("invalid address \"" + url + "\"");

    GError* raw_error = nullptr;
    auto stream = adopt(soup_session_send(session.get(), message.get(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!stream) throw FetchError("cannot reach " + url + ": " + error->message);

    // A redirect may not lead to an address the rules refuse (https to plain http).
    server::GCharPtr final_url(g_uri_to_string(soup_message_get_uri(message.get())));
    try {
        check_source_url(final_url.get());
    } catch (const SourceError& refused) {
        throw FetchError(std::string("redirected: ") + refused.what());
    }
    auto status = soup_message_get_status(message.get());
    if (!SOUP_STATUS_IS_SUCCESSFUL(status))
        throw FetchError(url + " answered " + std::to_string(status) + " " +
                         (soup_message_get_reason_phrase(message.get())
                              ? soup_message_get_reason_phrase(message.get())
                              : ""));
    // Content-Length as the server declares it. When it is zero or absent this check is skipped.
    // Even when the header is present, read_limited still enforces the cap on the bytes that
    // actually arrive.
    auto declared =
        soup_message_headers_get_content_length(soup_message_get_response_headers(message.get()));
    if (declared > 0 && static_cast<std::uint64_t>(declared) > max_bytes)
        throw FetchError(too_large(url, max_bytes));
    auto body = read_limited(stream.get(), url, max_bytes);
    // The body is complete at this point; the close result is ignored.
    g_input_stream_close(stream.get(), nullptr, nullptr);
    return body;
}

} // namespace qx::content_updates
