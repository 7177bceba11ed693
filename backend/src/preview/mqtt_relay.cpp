/*
 * Relays one MQTT subscription to one browser WebSocket. The page sends JSON actions, and connect
 * builds a mosquitto client whose network thread runs the callbacks. The callbacks only post JSON
 * into an inbox bounded under m_mutex. post schedules a single idle source on the default main
 * context, where deliver forwards the batch, turns subscription answers into status or error
 * messages and cancels the answer timer. A relay keeps itself alive through m_self until its
 * socket closes, and each new connect or failure first tears down the previous client.
 */
#include "preview/mqtt_relay.h"

#include <mosquitto.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>

namespace qx::preview {
namespace {

// How long the broker may take to accept the connection and the subscription.
constexpr guint kAnswerSeconds = 10;
// Messages waiting for the main loop beyond this are dropped, oldest first: a page that
// cannot keep up gets the newest results, and memory stays bounded.
constexpr std::size_t kMaxInbox = 20000;
constexpr int kKeepAliveSeconds = 30;

// mosquitto_lib_init runs once per process, however many relays are built.
void ensure_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A missing or null field reads as empty text; a non-string value throws invalid_argument, which
// on_text returns to the page as an error.
std::string text_field(const nlohmann::json& request, const char* name) {
    if (!request.contains(name) || request[name].is_null()) return {};
    if (!request[name].is_string())
        throw std::invalid_argument(std::string(name) + " must be a string");
    return request[name].get<std::string>();
}

bool valid_host(const std::string& host) {
    // Up to 253 characters with no whitespace, control characters, '/' or '@', so a URL or a
    // user@host form is refused.
    return !host.empty() && host.size() <= 253 &&
           std::none_of(host.begin(), host.end(), [](unsigned char c) {
               return c <= 0x20 || c == 0x7f || c == '/' || c == '@';
           });
}

nlohmann::json payload_of(const mosquitto_message& message) {
    std::string_view bytes(static_cast<const char*>(message.payload),
                           static_cast<std::size_t>(message.payloadlen));
    // Parsed without exceptions: a payload of {"t":21} is forwarded as a JSON object, and one of
    // hello as the string "hello".
    auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
    return std::string(bytes);
}

} // namespace

MqttSubscription subscription_from(const nlohmann::json& request) {
    MqttSubscription wanted;
    wanted.broker = text_field(request, "broker");
    if (!valid_host(wanted.broker)) throw std::invalid_argument("A valid broker host is required");
    if (request.contains("port") && !request["port"].is_null()) {
        const auto& port = request["port"];
        long long value = 0;
        // The port may be an integer or text. Text goes through atoll, so "1883" gives 1883 and
        // "abc" gives 0, which the range check refuses.
        if (port.is_number_integer())
            value = port.get<long long>();
        else if (port.is_string())
            value = std::atoll(port.get<std::string>().c_str());
        if (value < 1 || value > 65535) throw std::invalid_argument("port must be 1 to 65535");
        wanted.port = static_cast<int>(value);
    }
    wanted.topic = text_field(request, "topic");
    if (wanted.topic.empty()) throw std::invalid_argument("A topic is required");
    // mosquitto_sub_topic_check accepts the + and # wildcards where the MQTT rules allow them.
    if (mosquitto_sub_topic_check(wanted.topic.c_str()) != MOSQ_ERR_SUCCESS)
        throw std::invalid_argument("The topic is not a valid MQTT subscription");
    // An empty username or password counts as not given.
    if (auto user = text_field(request, "username"); !user.empty()) wanted.username = user;
    if (auto password = text_field(request, "password"); !password.empty())
        wanted.password = password;
    return wanted;
}

void MqttRelay::serve(SoupWebsocketConnection* connection) {
    // The relay owns itself through m_self, while the signal handlers get only the raw pointer,
    // which stays valid until closed drops that reference.
    std::shared_ptr<MqttRelay> relay(new MqttRelay(connection));
    relay->m_self = relay;
    g_signal_connect(
        connection, "message",
        G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) {
            // Binary frames are ignored.
            if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
            gsize size = 0;
            auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
            static_cast<MqttRelay*>(self)->on_text(std::string_view(data, size));
        }),
        relay.get());
    g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                         static_cast<MqttRelay*>(self)->closed();
                     }),
                     relay.get());
}

MqttRelay::MqttRelay(SoupWebsocketConnection* connection)
    : m_connection(server::retain(connection)) {
    ensure_library();
}

MqttRelay::~MqttRelay() {
    disconnect();
}

void MqttRelay::on_text(std::string_view text) {
    // A parse error yields a discarded value that is_object rejects, so malformed text gets an
    // error reply instead of an exception.
    auto request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("action") || !request["action"].is_string()) {
        send({{"type", "error"}, {"message", "Expected a JSON object with an action"}});
        return;
    }
    auto action = request["action"].get<std::string>();
    if (action == "disconnect") return disconnect();
    if (action != "connect") {
        send({{"type", "error"}, {"message", "Unknown action: " + action}});
        return;
    }
    // Only validation errors are caught here; subscribe reports its own setup failures through
    // report_error.
    try {
        subscribe(subscription_from(request));
    } catch (const std::invalid_argument& error) {
        send({{"type", "error"}, {"message", error.what()}});
    }
}

void MqttRelay::subscribe(MqttSubscription wanted) {
    // Any previous client goes first, so a relay holds at most one client and one answer timer.
    disconnect();
    // A null id with a clean session lets the library pick the client id; this is handed to every
    // callback as its user data.
    m_client = mosquitto_new(nullptr, true, this);
    if (!m_client) return report_error("Cannot create an MQTT client");
    mosquitto_connect_callback_set(m_client, &MqttRelay::on_connect);
    mosquitto_subscribe_callback_set(m_client, &MqttRelay::on_subscribe);
    mosquitto_message_callback_set(m_client, &MqttRelay::on_message);
    mosquitto_disconnect_callback_set(m_client, &MqttRelay::on_disconnect);
    if (wanted.username && mosquitto_username_pw_set(m_client, wanted.username->c_str(),
                                                     wanted.password ? wanted.password->c_str()
                                                                     : nullptr) != MOSQ_ERR_SUCCESS)
        return report_error("Cannot use these MQTT credentials");
    // m_topic is set before the network thread starts because on_connect reads it there to
    // subscribe.
    m_topic = wanted.topic;
    spdlog::info("MQTT relay: subscribing to {} on {}:{}", wanted.topic, wanted.broker,
                 wanted.port);
    // The network thread runs before connect_async, which only starts the connection; the outcome
    // arrives through on_connect.
    if (mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
        return report_error("Cannot start the MQTT client");
    int result =
        mosquitto_connect_async(m_client, wanted.broker.c_str(), wanted.port, kKeepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS)
        return report_error("Cannot reach MQTT broker " + wanted.broker + ":" +
                            std::to_string(wanted.port) + ": " +
                            (result == MOSQ_ERR_ERRNO ? std::string(g_strerror(errno))
                                                      : mosquitto_strerror(result)));
    // If no subscribed answer reaches deliver within 10 s, the timer reports a timeout and tears
    // the client down. The id is cleared first, so disconnect does not remove the source that is
    // already finishing.
    m_answer_timer = g_timeout_add_seconds(
        kAnswerSeconds,
        [](gpointer self) -> gboolean {
            auto* relay = static_cast<MqttRelay*>(self);
            relay->m_answer_timer = 0;
            relay->report_error("MQTT broker did not answer in time");
            return G_SOURCE_REMOVE;
        },
        this);
}

void MqttRelay::disconnect() {
    if (m_answer_timer) g_source_remove(m_answer_timer);
    m_answer_timer = 0;
    m_subscribed = false;
    if (m_client) {
        // loop_stop with force false waits for the network thread to end, so no callback runs
        // against this relay once the client is destroyed.
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false); // woken by the disconnect; no reconnect attempts
        mosquitto_destroy(m_client);
        m_client = nullptr;
    }
    std::lock_guard lock(m_mutex);
    // Messages still queued belong to the old client and are dropped; a delivery that is already
    // scheduled then finds an empty inbox.
    m_inbox.clear();
}

void MqttRelay::send(const nlohmann::json& message) {
    // Nothing is sent once the socket is closing or closed.
    if (soup_websocket_connection_get_state(m_connection.get()) != SOUP_WEBSOCKET_STATE_OPEN)
        return;
    // Invalid UTF-8, which an MQTT payload may carry, is replaced by U+FFFD instead of making dump
    // throw.
    auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    soup_websocket_connection_send_text(m_connection.get(), text.c_str());
}

void MqttRelay::report_error(const std::string& message) {
    disconnect();
    send({{"type", "error"}, {"message", message}});
}

void MqttRelay::closed() {
    // disconnect stops the network thread before the last strong reference is released.
    disconnect();
    auto keep = std::move(m_self); // released when this handler returns
}

// --- network thread ------------------------------------------------------------------------

void MqttRelay::post(nlohmann::json message) {
    // Runs on the network thread; m_mutex guards everything it touches.
    std::lock_guard lock(m_mutex);
    // At 20000 waiting messages the oldest is dropped and counted before the new one is queued.
    if (m_inbox.size() >= kMaxInbox) {
        m_inbox.pop_front();
        ++m_dropped;
    }
    m_inbox.push_back(std::move(message));
    // Only one delivery is scheduled at a time; later posts join the inbox that delivery will
    // drain.
    if (m_delivery_scheduled) return;
    m_delivery_scheduled = true;
    GSource* source = g_idle_source_new();
    // Idle sources default to idle priority. Raising it to default lets deliveries run alongside
    // other normal events instead of only when the loop has nothing else to do.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            // The source holds a heap weak_ptr, freed by the destroy notify below, so a relay
            // destroyed before dispatch is skipped.
            if (auto relay = static_cast<std::weak_ptr<MqttRelay>*>(data)->lock()) relay->deliver();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<std::weak_ptr<MqttRelay>>(weak_from_this()).release(),
        [](gpointer data) {
            std::unique_ptr<std::weak_ptr<MqttRelay>>(static_cast<std::weak_ptr<MqttRelay>*>(data));
        });
    // Attaching to the default context makes deliver run on the thread that iterates the default
    // main context.
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void MqttRelay::deliver() {
    std::deque<nlohmann::json> batch;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the inbox out lets sending happen without m_mutex held while the network thread
        // keeps posting.
        batch.swap(m_inbox);
        m_delivery_scheduled = false;
    }
    for (auto& message : batch) {
        const auto& type = message["type"];
        // A subscribed answer ends the wait that subscribe started: the timer is cancelled and the
        // page gets a status naming the topic.
        if (type == "subscribed") {
            if (m_answer_timer) g_source_remove(m_answer_timer);
            m_answer_timer = 0;
            m_subscribed = true;
            send({{"type", "status"}, {"connected", true}, {"topic", m_topic}});
        } else if (type == "failed") {
            // report_error disconnects, which also clears the inbox, and then sends the failure
            // text.
            report_error(message["message"].get<std::string>());
            return; // the rest belongs to the ended connection
        } else {
            send(message);
        }
    }
}

void MqttRelay::on_connect(struct mosquitto* client, void* self, int result) {
    auto* relay = static_cast<MqttRelay*>(self);
    // A non-zero connack code becomes its text and is posted as a failure.
    if (result != 0) {
        relay->post({{"type", "failed"},
                     {"message", std::string("MQTT broker refused the connection: ") +
                                     mosquitto_connack_string(result)}});
        return;
    }
    // Subscribing from this callback requests the topic at QoS 0 as soon as the broker accepts the
    // connection.
    if (mosquitto_subscribe(client, nullptr, relay->m_topic.c_str(), 0) != MOSQ_ERR_SUCCESS)
        relay->post({{"type", "failed"}, {"message", "MQTT subscription failed"}});
}

void MqttRelay::on_subscribe(struct mosquitto*, void* self, int, int count, const int* granted) {
    auto* relay = static_cast<MqttRelay*>(self);
    // Granted values above 2 mean the broker refused, since only QoS 0 to 2 can be granted.
    if (count < 1 || granted[0] > 2)
        relay->post({{"type", "failed"}, {"message", "MQTT broker refused the subscription"}});
    else
        relay->post({{"type", "subscribed"}});
}

void MqttRelay::on_message(struct mosquitto*, void* self, const struct mosquitto_message* message) {
    static_cast<MqttRelay*>(self)->post(
        {{"type", "mqtt_message"}, {"topic", message->topic}, {"payload", payload_of(*message)}});
}

void MqttRelay::on_disconnect(struct mosquitto*, void* self, int result) {
    if (result == 0) return; // asked for by us
    // Any other result means the link dropped; the posted failure makes deliver tear the client
    // down and tell the page.
    static_cast<MqttRelay*>(self)->post(
        {{"type", "failed"},
         {"message", std::string("MQTT broker connection lost: ") + mosquitto_strerror(result)}});
}

} // namespace qx::preview
