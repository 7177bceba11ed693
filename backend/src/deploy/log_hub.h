// Live fan-out of deployment log streams to WebSocket clients. Executors publish from any
// thread; every message is kept in the deployment's history and queued for storage, and
// handed to the clients on the main loop once it is stored (so no client ever sees a
// message that a crash of the service could take back). A client that subscribes receives
// everything so far, in order, then the live messages; once a deployment has finished and a client
// has everything, it is closed normally (code 1000).
//
// A client may ask for batched frames (see log_batch.h): messages that are ready together
// then share one frame; the order and the messages themselves are the same.
//
// Clients pull from the shared history: each gets at most kHighWaterBytes queued at a
// time and more once its socket has taken them, so a slow client only falls behind (and
// catches up later) instead of growing memory or holding the others up. A client whose
// socket takes nothing for kStallSeconds while data waits is dropped.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "deploy/message_store.h"

namespace qx::server {
class WebSocketStream;
}

namespace qx::deploy {

class LogHub : public std::enable_shared_from_this<LogHub> {
public:
    // Bytes queued per client before the hub waits for its socket.
    static constexpr std::size_t kHighWaterBytes = 256 * 1024;
    // A client whose socket takes nothing for this long, while data waits, is dropped.
    static constexpr double kStallSeconds = 60;

    // Call on the main loop's thread: the ping timer is attached to its context.
    static std::shared_ptr<LogHub> create(std::shared_ptr<store::Database> database);
    ~LogHub();
    LogHub(const LogHub&) = delete;
    LogHub& operator=(const LogHub&) = delete;

    // Any thread. Starts the live stream of a new deployment.
    void open(const std::string& deployment_id);
    // Any thread. Re-opens the stream of a deployment from an earlier run of the service,
    // after its stored messages, so that more can follow them (then `finish` it).
    void resume(const std::string& deployment_id);
    // Any thread. Keeps and stores the messages, then delivers them.
    void publish(const std::string& deployment_id, const std::vector<nlohmann::json>& messages);
    // The same for messages already written as JSON texts (which never hold a raw line
    // break: the store keeps one message per line).
    void publish_texts(const std::string& deployment_id, std::vector<std::string> texts);
    // Any thread. No more messages will come for this deployment; returns once all of
    // them are stored.
    void finish(const std::string& deployment_id);

    enum class Framing { one_per_message, batched };

    // Main loop. Streams the deployment to the connection until it has everything.
    void subscribe(const std::string& deployment_id,
                   std::shared_ptr<server::WebSocketStream> connection,
                   Framing framing = Framing::one_per_message);
    // Main loop. Connections currently subscribed to a deployment.
    std::size_t subscriber_count(const std::string& deployment_id);

private:
    struct Subscriber;
    struct Channel;

    explicit LogHub(std::shared_ptr<store::Database> database);
    std::shared_ptr<Channel> channel(const std::string& deployment_id);
    std::shared_ptr<Channel> existing_channel(const std::string& deployment_id);
    void stored(const std::string& deployment_id, std::int64_t last_seq);
    void schedule_delivery(const std::string& deployment_id);
    void deliver_pending();
    void fill(Subscriber& subscriber, Channel& channel);
    void drop(const std::shared_ptr<Subscriber>& subscriber);
    void forget_if_done(const std::string& deployment_id, const std::shared_ptr<Channel>& channel);
    void ping_all();

    std::mutex m_mutex; // guards the two members below
    std::map<std::string, std::shared_ptr<Channel>> m_channels;
    std::set<std::string> m_dirty;
    std::atomic<bool> m_delivery_pending{false};
    unsigned m_ping_source = 0;
    MessageStore m_messages; // last: its writer reports to the members above until it stops
};

} // namespace qx::deploy
