// Relays one MQTT topic to one page over a WebSocket. The page sends
// {"action":"connect", broker, port, topic, username, password}; the relay subscribes with
// libmosquitto (its own network thread) and sends the page {"type":"status",
// "connected":true}, {"type":"mqtt_message", "topic", "payload"} (JSON when the payload
// parses, else text) or {"type":"error", "message"}: a broker that cannot be reached,
// refuses the login or drops the connection is always reported, never left silent.
// Messages are handed to the main loop in batches; the password is never logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "server/gobject_ptr.h"

struct mosquitto;
struct mosquitto_message;

namespace qx::preview {

struct MqttSubscription {
    std::string broker;
    int port = 1883;
    std::string topic;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// Reads a connect request of the page; throws std::invalid_argument with a readable
// reason when a field is missing or unusable.
MqttSubscription subscription_from(const nlohmann::json& request);

class MqttRelay : public std::enable_shared_from_this<MqttRelay> {
public:
    // Main loop: serves `connection` until it closes (holds itself alive until then).
    static void serve(SoupWebsocketConnection* connection);
    ~MqttRelay();
    MqttRelay(const MqttRelay&) = delete;
    MqttRelay& operator=(const MqttRelay&) = delete;

private:
    explicit MqttRelay(SoupWebsocketConnection* connection);
    void on_text(std::string_view text);           // main loop
    void subscribe(MqttSubscription wanted);       // main loop
    void disconnect();                             // main loop: ends the MQTT side
    void send(const nlohmann::json& message);      // main loop
    void report_error(const std::string& message); // main loop
    void closed();                                 // main loop

    // Network thread → main loop.
    void post(nlohmann::json message);
    void deliver(); // main loop: sends what the network thread posted

    static void on_connect(struct mosquitto*, void* self, int result);
    static void on_subscribe(struct mosquitto*, void* self, int, int count, const int* granted);
    static void on_message(struct mosquitto*, void* self, const struct mosquitto_message* message);
    static void on_disconnect(struct mosquitto*, void* self, int result);

    server::GObjectPtr<SoupWebsocketConnection> m_connection;
    std::shared_ptr<MqttRelay> m_self; // until the socket closes
    struct mosquitto* m_client = nullptr;
    guint m_answer_timer = 0; // the broker must accept us in time
    bool m_subscribed = false;
    std::string m_topic;

    std::mutex m_mutex; // guards the fields below (network thread and main loop)
    std::deque<nlohmann::json> m_inbox;
    bool m_delivery_scheduled = false;
    std::uint64_t m_dropped = 0;
};

} // namespace qx::preview
