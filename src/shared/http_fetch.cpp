/*
 * Performs a blocking GET with libsoup and streams the body to a caller's sink, enforcing the
 * source address rules and a size limit. fetch checks the address, opens its own session, then
 * checks the address left after redirects, the status and the declared length. Only after these
 * checks does it call on_start and read_limited, which hands chunks to on_chunk until the stream
 * ends. Every failure is a FetchError; fetch_bytes collects the body into one string.
 */
#include "shared/http_fetch.h"

#include <libsoup/soup.h>

#include "shared/gobject_ptr.h"
#include "shared/source_url.h"

namespace orvanta::shared {
namespace {

constexpr unsigned kTimeoutSeconds = 60;
// Read buffer size, so each on_chunk call gets at most 64 KiB.
constexpr std::size_t kChunk = 64 * 1024;

std::string too_large(const std::string& url, std::size_t max_bytes) {
    return "download of " + url + " is larger than " + std::to_string(max_bytes) + " bytes";
}

// Passes the whole stream on, failing once more than `max_bytes` arrived.
void read_limited(GInputStream* stream, const std::string& url, std::size_t max_bytes,
                  const FetchSink& sink) {
    // The limit is checked before a chunk reaches the sink, so nothing past it is delivered: with
    // max_bytes 100, reads of 64 and then 64 bytes pass the first chunk and throw on the second,
    // at a total of 128.
    std::size_t total = 0;
    std::string chunk(kChunk, '\0');
    while (true) {
        GError* raw_error = nullptr;
        gssize got = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (got < 0) throw FetchError("download of " + url + " failed: " + error->message);
        if (got == 0) return;
        total += static_cast<std::size_t>(got);
        if (total > max_bytes) throw FetchError(too_large(url, max_bytes));
        if (sink.on_chunk)
            sink.on_chunk(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
}

// Turns an address refusal into a FetchError, prefixed with `context` so an initial refusal reads
// differently from a refused redirect.
void check_address(const std::string& url, const char* context) {
    try {
        check_source_url(url);
    } catch (const SourceError& refused) {
        throw FetchError(std::string(context) + refused.what());
    }
}

} // namespace

unsigned fetch(const std::string& url, std::size_t max_bytes, const std::string& user_agent,
               const FetchSink& sink) {
    check_address(url, "");
    // A session per download: libsoup sessions belong to the thread that uses them, and
    // this runs on whichever worker picked up the request.
    auto session = adopt(static_cast<SoupSession*>(g_object_new(
        SOUP_TYPE_SESSION, "timeout", kTimeoutSeconds, "user-agent", user_agent.c_str(), nullptr)));
    // soup_message_new returns null for an address it cannot parse.
    auto message = adopt(soup_message_new("GET", url.c_str()));
    if (!message) throw FetchError("invalid address \"" + url + "\"");

    GError* raw_error = nullptr;
    auto stream = adopt(soup_session_send(session.get(), message.get(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!stream) throw FetchError("cannot reach " + url + ": " + error->message);

    // A redirect may not lead to an address the rules refuse (https to plain http).
    GCharPtr final_url(g_uri_to_string(soup_message_get_uri(message.get())));
    // The message's URI is the one reached after redirects, so a redirect to a refused address
    // fails here before any body is read.
    check_address(final_url.get(), "redirected: ");
    auto status = soup_message_get_status(message.get());
    // Only 2xx passes; a 204 passes with an empty body.
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
        const char* reason = soup_message_get_reason_phrase(message.get());
        throw FetchError(url + " answered " + std::to_string(status) + " " +
                         (reason ? reason : ""));
    }
    auto declared =
        soup_message_headers_get_content_length(soup_message_get_response_headers(message.get()));
    // A declared length over the limit fails before any reading starts; a length that is not
    // positive is treated as unknown and left to read_limited.
    if (declared > 0 && static_cast<std::uint64_t>(declared) > max_bytes)
        throw FetchError(too_large(url, max_bytes));
    if (sink.on_start)
        sink.on_start(status, declared > 0 ? std::optional<std::uint64_t>(declared) : std::nullopt);
    read_limited(stream.get(), url, max_bytes, sink);
    // Close errors are ignored, since the body has already been delivered.
    g_input_stream_close(stream.get(), nullptr, nullptr);
    return status;
}

std::string fetch_bytes(const std::string& url, std::size_t max_bytes,
                        const std::string& user_agent) {
    std::string body;
    fetch(url, max_bytes, user_agent,
          {{}, [&body](std::string_view chunk) { body.append(chunk); }});
    return body;
}

} // namespace orvanta::shared
