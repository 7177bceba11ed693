/*
 * Relays a speech request to a device's /tts endpoint and streams the audio back to the page.
 * relay_synthesis checks the host, port, text and sid, starts a detached device thread, and blocks
 * on a promise until the answer head is known. It maps a refusal to 403, no answer or a non-200
 * status to 502, and bad input to 422. The device thread fulfils the promise first and only then
 * streams the body. This lets the request thread return the streamed response that the body is
 * written into. Both sides share one PageStream, whose cancellable ends the device reads when the
 * page leaves.
 */
#include "relay/tts_relay.h"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/utf8.h"
#include "relay/deadline.h"
#include "relay/page_stream.h"
#include "server/gobject_ptr.h"

namespace qx::relay {
namespace {

using http::HttpError;
using server::adopt;
using server::GErrorPtr;
using server::GObjectPtr;

// Passed to a Deadline that covers only the send, not the body.
constexpr std::chrono::seconds kHeadTimeout{15};   // connection and answer head
// Set as the session's "timeout", so it limits each silent read while the body streams.
constexpr guint kReadTimeoutSeconds = 30;          // silence while the body streams
constexpr std::chrono::seconds kWriterTimeout{10}; // the page's stream to begin
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kMaxErrorBody = 4 * 1024;

struct Head {
    int status = 0;       // 0: no answer
    std::string rate;     // X-Audio-Sample-Rate, when a whole number
    std::string failure;  // why there is no usable answer
    bool refused = false; // the target rule refused it
};

// Read errors are ignored and whatever arrived is kept. Non-UTF-8 bytes are replaced so the text
// can go into an error message.
std::string read_text(GInputStream* stream, GCancellable* cancellable, std::size_t limit) {
    std::string text(limit, '\0');
    gsize got = 0;
    g_input_stream_read_all(stream, text.data(), limit, &got, cancellable, nullptr);
    text.resize(got);
    return is_valid_utf8(text) ? text : std::string("(binary answer)");
}

void stream_body(PageStream& page, GInputStream* stream) {
    // Returns without finishing when the page's response never began, and the caller then just
    // closes the device stream.
    if (!page.wait_started(kWriterTimeout)) return;
    std::string chunk(kChunk, '\0');
    while (true) {
        GError* raw_error = nullptr;
        gssize got =
            g_input_stream_read(stream, chunk.data(), chunk.size(), page.cancellable(), &raw_error);
        GErrorPtr error(raw_error);
        // A zero-byte read is the end of the body, so the page gets a complete stream.
        if (got == 0) return page.finish();
        if (got < 0) {
            // The page sees a cut stream; it plays what arrived.
            if (!g_cancellable_is_cancelled(page.cancellable()))
                spdlog::info("voice relay: synthesis stream broke: {}", error->message);
            return page.abort();
        }
        // false means the page is gone, so reading stops with the stream neither finished nor
        // aborted.
        if (!page.forward(std::string_view(chunk.data(), static_cast<std::size_t>(got)))) return;
    }
}

// The device side, on a thread of its own: sends, reports the head, then
// streams the body.
void run_device_exchange(std::shared_ptr<PageStream> page, std::string url, std::string body,
                         TargetPolicy policy, std::promise<Head> head_promise) {
    Head head;
    auto session = adopt(static_cast<SoupSession*>(g_object_new(
        SOUP_TYPE_SESSION, "timeout", kReadTimeoutSeconds, "proxy-resolver", nullptr, nullptr)));
    auto message = adopt(soup_message_new("POST", url.c_str()));
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_bytes_new(body.data(), body.size()),
                                                            g_bytes_unref);
    soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
    // A redirect comes back as its 3xx status and is answered with 502 rather than followed to an
    // unchecked target.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    GObjectPtr<GInputStream> stream;
    {
        // Guard and deadline live only in this block, so neither can cancel the body stream that
        // follows.
        ConnectGuard guard(G_OBJECT(message.get()), page->cancellable(), policy);
        Deadline deadline(page->cancellable(), kHeadTimeout);
        GError* raw_error = nullptr;
        stream =
            adopt(soup_session_send(session.get(), message.get(), page->cancellable(), &raw_error));
        GErrorPtr error(raw_error);
        // Checked before `!stream`, because a refusal also cancels the send and leaves the stream
        // null.
        if (guard.refusal()) {
            head.refused = true;
            head.failure = *guard.refusal();
        } else if (!stream) {
            head.failure = deadline.expired()
                               ? "no answer within " + std::to_string(kHeadTimeout.count()) + " s"
                               : error->message;
        } else {
            head.status = static_cast<int>(soup_message_get_status(message.get()));
            const char* rate = soup_message_headers_get_one(
                soup_message_get_response_headers(message.get()), "X-Audio-Sample-Rate");
            // Only an all-digit, non-empty value is passed on to the page.
            if (rate && *rate &&
                std::string_view(rate).find_first_not_of("0123456789") == std::string_view::npos)
                head.rate = rate;
            if (head.status != 200)
                head.failure = read_text(stream.get(), page->cancellable(), kMaxErrorBody);
        }
    }
    // Taken before `head` is moved into the promise.
    bool streaming = head.failure.empty() && head.status == 200;
    head_promise.set_value(std::move(head));
    if (streaming) stream_body(*page, stream.get());
    if (stream) g_input_stream_close(stream.get(), nullptr, nullptr);
}

} // namespace

http::Response relay_synthesis(const std::string& host, const std::string& port,
                               const std::string& text, const std::string& sid,
                               const TargetPolicy& policy) {
    std::string url;
    try {
        // The port is parsed and printed back, so "08080" becomes 8080.
        url = "http://" + authority_host(host) + ":" + std::to_string(parse_port(port)) + "/tts";
    } catch (const BadTarget& bad) {
        throw HttpError(422, bad.what());
    }
    // UTF-8 uses at most 4 bytes per character, so longer byte strings are rejected before they
    // are scanned. The UTF-8 check comes before g_utf8_strlen, which needs valid input.
    if (text.empty() || text.size() > kMaxSynthesisText * 4 || !is_valid_utf8(text) ||
        g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) >
            static_cast<glong>(kMaxSynthesisText))
        throw HttpError(422, "The text must have 1 to " + std::to_string(kMaxSynthesisText) +
                                 " characters");
    unsigned speaker = 0;
    // An empty sid means speaker 0.
    if (!sid.empty()) {
        auto [end, error] = std::from_chars(sid.data(), sid.data() + sid.size(), speaker);
        if (error != std::errc() || end != sid.data() + sid.size() || speaker > 65535)
            throw HttpError(422, "sid must be a whole number from 0 to 65535");
    }

    auto page = std::make_shared<PageStream>();
    std::promise<Head> head_promise;
    auto head_future = head_promise.get_future();
    // std::thread copies its arguments, so the detached thread owns its URL and body. The shared
    // PageStream outlives whichever side finishes last.
    std::thread(run_device_exchange, page, url,
                nlohmann::json{{"text", text}, {"sid", speaker}}.dump(), policy,
                std::move(head_promise))
        .detach();
    auto head = head_future.get(); // bounded by kHeadTimeout on the device thread
    if (head.refused) throw HttpError(403, head.failure);
    if (head.status == 0)
        throw HttpError(502, "Cannot reach the speech service at " + url + ": " + head.failure);
    if (head.status != 200)
        throw HttpError(502, "The speech service answered " + std::to_string(head.status) +
                                 (head.failure.empty() ? "" : ": " + head.failure));

    // If this response is dropped before it starts, the stream is stopped and the device thread's
    // reads are cancelled.
    auto response = page->response("application/octet-stream");
    if (!head.rate.empty()) response.headers["X-Audio-Sample-Rate"] = head.rate;
    return response;
}

} // namespace qx::relay
