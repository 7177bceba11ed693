#include "relay/http_relay.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "app/config.h"
#include "common/ascii.h"
#include "relay/deadline.h"
#include "security/redact.h"
#include "server/gobject_ptr.h"

namespace qx::relay {
namespace {

using server::adopt;
using server::GErrorPtr;
using server::GObjectPtr;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxRead = 1 << 20; // per read call: fewer calls for large answers

// Headers the transport owns; a caller's value would break the framing or the target.
bool is_transport_header(const std::string& name) {
    static constexpr std::array<std::string_view, 8> names = {
        "host", "content-length",  "transfer-encoding", "connection", "upgrade", "keep-alive",
        "te",   "proxy-connection"};
    auto lower = ascii_lower(name);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

GObjectPtr<SoupSession> new_session(bool share) {
    // The session belongs to a context of its own that nothing runs: it is only used
    // synchronously, from the workers, and bound to the main loop's context it would wake
    // the main loop several times for every request.
    std::unique_ptr<GMainContext, decltype(&g_main_context_unref)> own_context(
        g_main_context_new(), g_main_context_unref);
    g_main_context_push_thread_default(own_context.get());
    // No proxy: the rule is checked against the address really connected to. The deadline
    // bounds every request; the session's own timeout only backs it up.
    auto session = adopt(static_cast<SoupSession*>(g_object_new(
        SOUP_TYPE_SESSION, "timeout", static_cast<guint>(kMaxRelayTimeout.count() + 1),
        "proxy-resolver", nullptr, "max-conns", 64, "max-conns-per-host", 8, "user-agent",
        (std::string("quorvex-relay/") + app::service_version).c_str(), nullptr)));
    g_main_context_pop_thread_default(own_context.get());
    // A shared session must not carry one caller's credentials into another's request.
    if (share) soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);
    return session;
}

// Keeps connections to devices open between requests. Connections are vetted by the target
// rule only when they are opened (ConnectGuard), so a reused one must have been opened
// under the same rule: one session per policy (this service's port, local or remote
// caller). A connection a local caller opened to a loopback device is therefore never
// handed to a remote caller. The rule depends only on the connected address and the
// policy, so reuse within one session cannot reach anything a new connection could not.
SoupSession* shared_session(const TargetPolicy& policy) {
    static std::mutex mutex;
    static std::map<std::pair<std::uint16_t, bool>, GObjectPtr<SoupSession>> sessions;
    std::lock_guard lock(mutex);
    auto& session = sessions[{policy.own_port, policy.caller_is_local}];
    if (!session) session = new_session(true);
    return session.get();
}

// A request with credentials in its address gets a session of its own: libsoup keeps such
// credentials for the host, and they belong to this request alone.
bool has_user_info(const std::string& url) {
    GUri* raw = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!raw) return false;
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(raw, g_uri_unref);
    return g_uri_get_userinfo(uri.get()) != nullptr;
}

std::string guess_file_name(const std::string& field, const std::string& bytes,
                            std::string& content_type) {
    gboolean uncertain = FALSE;
    server::GCharPtr guessed(g_content_type_guess(
        nullptr, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &uncertain));
    server::GCharPtr mime(g_content_type_get_mime_type(guessed.get()));
    content_type = mime ? mime.get() : "application/octet-stream";
    auto slash = content_type.find('/');
    if (content_type.starts_with("image/") && slash != std::string::npos)
        return field + "." + content_type.substr(slash + 1);
    return field;
}

void attach_body(SoupMessage* message, const std::string& method,
                 const std::optional<std::string>& body,
                 const std::map<std::string, std::string>& files) {
    if (!files.empty()) {
        std::unique_ptr<SoupMultipart, decltype(&soup_multipart_free)> multipart(
            soup_multipart_new(SOUP_FORM_MIME_TYPE_MULTIPART), soup_multipart_free);
        for (const auto& [field, bytes] : files) {
            std::string content_type;
            auto name = guess_file_name(field, bytes, content_type);
            std::unique_ptr<GBytes, decltype(&g_bytes_unref)> data(
                g_bytes_new(bytes.data(), bytes.size()), g_bytes_unref);
            soup_multipart_append_form_file(multipart.get(), field.c_str(), name.c_str(),
                                            content_type.c_str(), data.get());
        }
        GBytes* encoded = nullptr;
        soup_message_headers_remove(soup_message_get_request_headers(message), "Content-Type");
        soup_multipart_to_message(multipart.get(), soup_message_get_request_headers(message),
                                  &encoded);
        soup_message_set_request_body_from_bytes(message, nullptr, encoded);
        g_bytes_unref(encoded);
        return;
    }
    if (!body || method == "GET" || method == "HEAD") return;
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> data(g_bytes_new(body->data(), body->size()),
                                                           g_bytes_unref);
    soup_message_set_request_body_from_bytes(message, nullptr, data.get());
}

bool is_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads the answer into the result, straight into one buffer (sized from Content-Length
// when the device sends one). Returns false when `inline_limit` bytes are in and more may
// follow; otherwise the answer is complete, or cut at `max_bytes` and marked.
bool read_body(GInputStream* stream, GCancellable* cancellable, std::size_t max_bytes,
               std::size_t inline_limit, std::optional<std::size_t> expected, RelayResult& result) {
    const bool may_stop_early = inline_limit < max_bytes;
    const std::size_t capacity = may_stop_early ? inline_limit : max_bytes + 1; // +1: sees more
    auto& body = result.body;
    body.resize(std::min(expected.value_or(kChunk) + 1, capacity));
    std::size_t filled = 0;
    while (true) {
        if (filled == body.size()) {
            if (body.size() == capacity) break;
            body.resize(std::min(body.size() * 2, capacity));
        }
        GError* raw_error = nullptr;
        gssize got =
            g_input_stream_read(stream, body.data() + filled,
                                std::min(body.size() - filled, kMaxRead), cancellable, &raw_error);
        GErrorPtr error(raw_error);
        if (got < 0) {
            body.resize(filled);
            throw std::runtime_error(error->message);
        }
        if (got == 0) {
            body.resize(filled);
            return true;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (may_stop_early) return false;
    result.truncated = true;
    body.resize(max_bytes);
    return true;
}

long long milliseconds_since(RelayBody::Clock::time_point started) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(RelayBody::Clock::now() - started)
        .count();
}

std::string timeout_text(std::chrono::milliseconds timeout) {
    return "No complete answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s";
}

std::optional<std::size_t> announced_length(SoupMessage* message) {
    auto* headers = soup_message_get_response_headers(message);
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH)
        return std::nullopt;
    return static_cast<std::size_t>(soup_message_headers_get_content_length(headers));
}

} // namespace

std::string loggable_url(const std::string& url) {
    GUri* raw = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!raw) return "(invalid address)";
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(raw, g_uri_unref);
    server::GCharPtr without_query(g_uri_join(
        G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), nullptr, g_uri_get_host(uri.get()),
        g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), nullptr, nullptr));
    std::string text = without_query.get();
    if (const char* query = g_uri_get_query(uri.get())) text += "?" + security::redact_query(query);
    return text;
}

RelayStart begin_request(const RelayRequest& request, const TargetPolicy& policy,
                         std::size_t inline_limit, std::size_t max_response) {
    parse_http_url(request.url);
    auto started = RelayBody::Clock::now();
    GObjectPtr<SoupSession> own_session;
    if (has_user_info(request.url)) own_session = new_session(false);
    SoupSession* session = own_session ? own_session.get() : shared_session(policy);
    auto cancellable = adopt(g_cancellable_new());
    auto deadline = std::make_unique<Deadline>(cancellable.get(), request.timeout);

    RelayStart start;
    auto& result = start.result;
    auto finish = [&](std::optional<std::string> error) {
        result.error = std::move(error);
        result.elapsed_ms = milliseconds_since(started);
        return std::move(start);
    };
    auto timed_out = [&] { return timeout_text(request.timeout); };

    std::string method = request.method;
    std::string url = request.url;
    bool send_body = true;
    for (int hop = 0;; ++hop) {
        parse_http_url(url); // every hop: http(s) only
        auto message = adopt(soup_message_new(method.c_str(), url.c_str()));
        if (!message) throw BadTarget("\"" + url + "\" is not a valid address");
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        auto* headers = soup_message_get_request_headers(message.get());
        for (const auto& [name, value] : request.headers)
            if (!is_transport_header(name))
                soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (send_body) attach_body(message.get(), method, request.body, request.files);

        ConnectGuard guard(G_OBJECT(message.get()), cancellable.get(), policy);
        GError* raw_error = nullptr;
        auto stream =
            adopt(soup_session_send(session, message.get(), cancellable.get(), &raw_error));
        GErrorPtr error(raw_error);
        if (guard.refusal()) throw RefusedTarget(*guard.refusal());
        bool timed_out_now =
            deadline->expired() || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        if (!stream) return finish(timed_out_now ? timed_out() : error->message);

        auto status = soup_message_get_status(message.get());
        const char* location = soup_message_headers_get_one(
            soup_message_get_response_headers(message.get()), "Location");
        if (is_redirect(status) && location) {
            if (hop >= kMaxRedirects)
                return finish("More than " + std::to_string(kMaxRedirects) + " redirects");
            GError* raw_resolve = nullptr;
            server::GCharPtr next(
                g_uri_resolve_relative(url.c_str(), location, G_URI_FLAGS_NONE, &raw_resolve));
            GErrorPtr resolve_error(raw_resolve);
            if (!next) return finish(std::string("Invalid redirect: ") + resolve_error->message);
            try {
                parse_http_url(next.get());
            } catch (const BadTarget& refused) {
                throw RefusedTarget(std::string("Redirect refused: ") + refused.what());
            }
            // Like browsers: 303, and 301/302 after a POST, continue as GET without a body.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                if (method != "HEAD") method = "GET";
                send_body = false;
            }
            url = next.get();
            g_input_stream_close(stream.get(), nullptr, nullptr);
            continue;
        }

        result.status_code = static_cast<int>(status);
        bool complete = true;
        try {
            complete = read_body(stream.get(), cancellable.get(), max_response, inline_limit,
                                 announced_length(message.get()), result);
        } catch (const std::exception& failure) {
            return finish(deadline->expired()
                              ? timed_out()
                              : std::string("Reading the answer failed: ") + failure.what());
        }
        if (!complete) {
            start.rest = std::make_unique<RelayBody>(
                own_session ? std::move(own_session) : adopt(SOUP_SESSION(g_object_ref(session))),
                std::move(message), std::move(stream), std::move(cancellable), std::move(deadline),
                started, request.timeout);
            return start;
        }
        // A cut answer is not read further: cancel rather than drain it.
        if (result.truncated) g_cancellable_cancel(cancellable.get());
        g_input_stream_close(stream.get(), nullptr, nullptr);
        return finish(std::nullopt);
    }
}

RelayResult perform_request(const RelayRequest& request, const TargetPolicy& policy,
                            std::size_t max_response) {
    return begin_request(request, policy, max_response, max_response).result;
}

RelayBody::RelayBody(GObjectPtr<SoupSession> session, GObjectPtr<SoupMessage> message,
                     GObjectPtr<GInputStream> stream, GObjectPtr<GCancellable> cancellable,
                     std::unique_ptr<Deadline> deadline, Clock::time_point started,
                     std::chrono::milliseconds timeout)
    : m_session(std::move(session)), m_message(std::move(message)), m_stream(std::move(stream)),
      m_cancellable(std::move(cancellable)), m_deadline(std::move(deadline)), m_started(started),
      m_timeout(timeout) {}

RelayBody::~RelayBody() {
    // An unfinished answer is not drained: its connection is dropped.
    if (!m_ended) g_cancellable_cancel(m_cancellable.get());
    g_input_stream_close(m_stream.get(), nullptr, nullptr);
}

std::size_t RelayBody::read(char* into, std::size_t room) {
    GError* raw_error = nullptr;
    gssize got = g_input_stream_read(m_stream.get(), into, room, m_cancellable.get(), &raw_error);
    GErrorPtr error(raw_error);
    if (got < 0)
        throw std::runtime_error(m_deadline->expired()
                                     ? timeout_text(m_timeout)
                                     : std::string("Reading the answer failed: ") + error->message);
    m_ended = got == 0;
    return static_cast<std::size_t>(got);
}

long long RelayBody::elapsed_ms() const {
    return milliseconds_since(m_started);
}

} // namespace qx::relay
