/*
 * Relays one page's audio to a speech service and the service's text results back to the page, as
 * an AsrRelay that owns itself through m_self from start until finish. start checks the target,
 * arms a connect timer and connects asynchronously; audio that arrives before the connection is
 * buffered in m_pending, and attach_service flushes it in order. An empty frame ends the utterance
 * and arms the answer timer, which each later result restarts. Every failure goes through fail,
 * which tells the page and calls finish; finish closes both sockets and releases m_self on the
 * next loop turn.
 */
#include "relay/asr_relay.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "server/gobject_ptr.h"

namespace qx::relay {
namespace {

using server::adopt;
using server::GErrorPtr;
using server::GObjectPtr;
using server::retain;

// Starts the close handshake and keeps the connection alive until it has ended (libsoup
// gives up on a silent peer after a few seconds).
void close_and_release(SoupWebsocketConnection* connection) {
    // This extra reference outlives the relay's own, so the handshake can finish after the relay
    // is freed; the handler below drops it once the socket reports closed.
    g_object_ref(connection);
    g_signal_connect(
        connection, "closed",
        G_CALLBACK(+[](SoupWebsocketConnection* closed, gpointer) { g_object_unref(closed); }),
        nullptr);
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
}

// One relayed session. It keeps itself alive (m_self) until both sockets have ended.
class AsrRelay : public std::enable_shared_from_this<AsrRelay> {
public:
    AsrRelay(SoupWebsocketConnection* page, TargetPolicy policy, AsrLimits limits)
        : m_page(retain(page)), m_policy(policy), m_limits(limits),
          m_cancellable(adopt(g_cancellable_new())) {}

    ~AsrRelay() {
        // The handlers carry a raw `this`, so they must be disconnected before the object goes;
        // the service handlers exist only once a connection was attached.
        for (auto id : m_page_handlers)
            g_signal_handler_disconnect(m_page.get(), id);
        if (m_service)
            for (auto id : m_service_handlers)
                g_signal_handler_disconnect(m_service.get(), id);
        // The timer callback also holds a raw `this`.
        if (m_timer) g_source_remove(m_timer);
    }

    void start(const std::string& host, const std::string& port_text) {
        // Set first, so that a fail inside start, which hands m_self to finish's idle release,
        // still keeps the relay alive until the next loop turn.
        m_self = shared_from_this();
        m_page_handlers.push_back(
            g_signal_connect(m_page.get(), "message", G_CALLBACK(on_page_message), this));
        m_page_handlers.push_back(
            g_signal_connect(m_page.get(), "closed", G_CALLBACK(on_page_closed), this));
        std::string url;
        try {
            url = "ws://" + authority_host(host) + ":" + std::to_string(parse_port(port_text)) +
                  "/asr";
        } catch (const BadTarget& bad) {
            // m_target is still empty here, so the log names no target.
            return fail(bad.what());
        }
        // No socket timeout: it would stay on the connection after the upgrade and cut a
        // long utterance; our own timers bound the connect and the wait for results.
        m_session = adopt(static_cast<SoupSession*>(
            g_object_new(SOUP_TYPE_SESSION, "timeout", 0u, "proxy-resolver", nullptr, nullptr)));
        m_message = adopt(soup_message_new("GET", url.c_str()));
        // soup_message_new returns null for an address it cannot parse.
        if (!m_message) return fail("\"" + host + "\" is not a valid host");
        m_guard = std::make_unique<ConnectGuard>(G_OBJECT(m_message.get()), m_cancellable.get(),
                                                 m_policy);
        m_target = url;
        arm_timer(m_limits.connect_timeout_seconds, "The speech service did not answer in time");
        soup_session_websocket_connect_async(
            m_session.get(), m_message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT,
            m_cancellable.get(), on_connected,
            std::make_unique<std::weak_ptr<AsrRelay>>(weak_from_this()).release());
    }

private:
    static void on_connected(GObject* session, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<AsrRelay>> weak(static_cast<std::weak_ptr<AsrRelay>*>(data));
        GError* raw_error = nullptr;
        auto connection =
            adopt(soup_session_websocket_connect_finish(SOUP_SESSION(session), result, &raw_error));
        GErrorPtr error(raw_error);
        auto self = weak->lock();
        // finish cancels m_cancellable, so a connect still pending at that point ends here with an
        // error and is ignored.
        if (!self || self->m_finished) return; // `connection` is dropped with the pointer
        self->disarm_timer();
        // A refusal by the target policy is reported in place of any connect error.
        if (self->m_guard && self->m_guard->refusal()) return self->fail(*self->m_guard->refusal());
        if (!connection)
            return self->fail("Cannot connect to the speech service at " + self->m_target + ": " +
                              error->message);
        self->attach_service(std::move(connection));
    }

    void attach_service(GObjectPtr<SoupWebsocketConnection> service) {
        m_service = std::move(service);
        m_service_handlers.push_back(
            g_signal_connect(m_service.get(), "message", G_CALLBACK(on_service_message), this));
        m_service_handlers.push_back(
            g_signal_connect(m_service.get(), "closed", G_CALLBACK(on_service_closed), this));
        for (auto& frame : m_pending)
            soup_websocket_connection_send_binary(m_service.get(), frame.data(), frame.size());
        m_pending.clear();
        // An utterance that ended before the connection had its empty frame queued in m_pending,
        // which was just sent, so the wait for results starts now.
        if (m_utterance_ended) arm_answer_timer();
    }

    static void on_page_message(SoupWebsocketConnection*, gint type, GBytes* message,
                                gpointer self_pointer) {
        auto* self = static_cast<AsrRelay*>(self_pointer);
        if (self->m_finished) return;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
        if (type != SOUP_WEBSOCKET_DATA_BINARY)
            return self->fail("Send audio as binary frames of 16-bit PCM");
        // For example, a 3-byte frame cannot hold whole 2-byte samples.
        if (size % 2 != 0)
            return self->fail("Malformed audio: a frame of 16-bit PCM has an even length (got " +
                              std::to_string(size) + " bytes)");
        // Counts every byte of the session and is never reset, not even by the empty frame; 10 MiB
        // at 16 kHz and 2 bytes a sample is 10485760 / 32000 ≈ 327 s.
        self->m_received += size;
        if (self->m_received > self->m_limits.max_utterance)
            return self->fail("The utterance is too long");
        if (size == 0) self->m_utterance_ended = true;
        if (self->m_service) {
            soup_websocket_connection_send_binary(self->m_service.get(), data, size);
            // The empty frame has been passed on, so the service's answer is now awaited.
            if (size == 0) self->arm_answer_timer();
            return;
        }
        self->m_pending_bytes += size;
        if (self->m_pending_bytes > self->m_limits.max_pending)
            return self->fail("Too much audio before the speech service answered");
        // An empty frame is queued too, so attach_service passes the end of the utterance on.
        self->m_pending.emplace_back(data, size);
    }

    static void on_service_message(SoupWebsocketConnection*, gint type, GBytes* message,
                                   gpointer self_pointer) {
        auto* self = static_cast<AsrRelay*>(self_pointer);
        // Binary frames from the service are dropped; only text is relayed.
        if (self->m_finished || type != SOUP_WEBSOCKET_DATA_TEXT) return;
        if (soup_websocket_connection_get_state(self->m_page.get()) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_send_message(self->m_page.get(), SOUP_WEBSOCKET_DATA_TEXT,
                                                   message);
        // Each result restarts the timer, so it bounds the silence between results, not their
        // total time.
        if (self->m_utterance_ended) self->arm_answer_timer();
    }

    static void on_page_closed(SoupWebsocketConnection*, gpointer self_pointer) {
        static_cast<AsrRelay*>(self_pointer)->finish();
    }

    static void on_service_closed(SoupWebsocketConnection*, gpointer self_pointer) {
        static_cast<AsrRelay*>(self_pointer)->finish();
    }

    // Tells the page why, then ends both sides.
    void fail(const std::string& reason) {
        if (m_finished) return;
        spdlog::info("voice relay {}: {}", m_target.empty() ? "(no target)" : m_target, reason);
        if (soup_websocket_connection_get_state(m_page.get()) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_send_text(m_page.get(),
                                                nlohmann::json{{"error", reason}}.dump().c_str());
        finish();
    }

    void finish() {
        // Later calls, from the other socket's close or from a late timer, do nothing.
        if (m_finished) return;
        m_finished = true;
        disarm_timer();
        g_cancellable_cancel(m_cancellable.get());
        // Only open sockets are closed, and close_and_release keeps each one alive after this
        // relay is gone.
        for (auto* connection : {m_page.get(), m_service.get()})
            if (connection &&
                soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
                close_and_release(connection);
        // Dropped on the next turn of the loop: signal handlers of ours may still be running.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) {
                // Dropping this pointer releases the reference that m_self held.
                std::unique_ptr<std::shared_ptr<AsrRelay>> last(
                    static_cast<std::shared_ptr<AsrRelay>*>(data));
                return G_SOURCE_REMOVE;
            },
            std::make_unique<std::shared_ptr<AsrRelay>>(std::move(m_self)).release(), nullptr);
    }

    void arm_answer_timer() {
        arm_timer(m_limits.answer_timeout_seconds, "The speech service sent no result in time");
    }

    void arm_timer(guint seconds, std::string reason) {
        // Only one timer runs at a time: arming replaces the connect timer with the answer timer,
        // or restarts the answer timer.
        disarm_timer();
        m_timer_reason = std::move(reason);
        m_timer = g_timeout_add_seconds(
            seconds,
            [](gpointer self_pointer) {
                auto* self = static_cast<AsrRelay*>(self_pointer);
                // Cleared before fail, so that disarm_timer does not try to remove the source that
                // is already ending.
                self->m_timer = 0;
                self->fail(self->m_timer_reason);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void disarm_timer() {
        if (m_timer) g_source_remove(m_timer);
        m_timer = 0;
    }

    GObjectPtr<SoupWebsocketConnection> m_page;
    GObjectPtr<SoupWebsocketConnection> m_service;
    GObjectPtr<SoupSession> m_session;
    GObjectPtr<SoupMessage> m_message;
    TargetPolicy m_policy;
    AsrLimits m_limits;
    GObjectPtr<GCancellable> m_cancellable;
    std::unique_ptr<ConnectGuard> m_guard;
    std::string m_target;
    // Frames received before the service connected, in the order they arrived.
    std::vector<std::string> m_pending;
    std::size_t m_pending_bytes = 0;
    std::size_t m_received = 0;
    bool m_utterance_ended = false;
    bool m_finished = false;
    guint m_timer = 0;
    std::string m_timer_reason;
    std::vector<gulong> m_page_handlers;
    std::vector<gulong> m_service_handlers;
    // The relay's own reference, held from start until finish hands it to the idle callback.
    std::shared_ptr<AsrRelay> m_self;
};

} // namespace

void start_asr_relay(SoupWebsocketConnection* page, const std::string& host,
                     const std::string& port, const TargetPolicy& policy, const AsrLimits& limits) {
    // The temporary shared_ptr dies at the end of this statement, which leaves m_self as the only
    // owner.
    std::make_shared<AsrRelay>(page, policy, limits)->start(host, port);
}

} // namespace qx::relay
