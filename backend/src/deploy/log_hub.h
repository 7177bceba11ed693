// Live fan-out of deployment log streams to WebSocket clients. Executors publish from any
// thread; every message is stored first, then handed to the clients on the main loop.
// A client that subscribes receives everything stored so far, in order, then the live
// messages; once a deployment has finished and a client has everything, it is closed
// normally (code 1000).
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

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace qx::deploy {

class LogHub : public std::enable_shared_from_this<LogHub> {
public:
    // Call on the main loop's thread: the ping timer is attached to its context.
    static std::shared_ptr<LogHub> create(std::shared_ptr<store::Database> database);
    ~LogHub();
    LogHub(const LogHub&) = delete;
    LogHub& operator=(const LogHub&) = delete;

    // Any thread. Starts the live stream of a new deployment.
    void open(const std::string& deployment_id);
    // Any thread. Stores the messages, then delivers them.
    void publish(const std::string& deployment_id, const std::vector<nlohmann::json>& messages);
    // Any thread. No more messages will come for this deployment.
    void finish(const std::string& deployment_id);

    // Main loop. Takes a reference to the connection for as long as it is subscribed.
    void subscribe(const std::string& deployment_id, SoupWebsocketConnection* connection);
    // Main loop. Connections currently subscribed to a deployment.
    std::size_t subscriber_count(const std::string& deployment_id);

private:
    struct Subscriber;
    struct Channel;

    explicit LogHub(std::shared_ptr<store::Database> database);
    std::shared_ptr<Channel> channel(const std::string& deployment_id);
    void schedule_flush(const std::string& deployment_id);
    void flush();
    void deliver(const std::string& deployment_id, Channel& channel);
    void drop(Subscriber* subscriber);
    void ping_all();

    MessageStore m_messages;
    std::mutex m_mutex; // guards the two members below
    std::map<std::string, std::shared_ptr<Channel>> m_channels;
    std::set<std::string> m_dirty;
    std::atomic<bool> m_flush_pending{false};
    unsigned m_ping_source = 0;
};

} // namespace qx::deploy
