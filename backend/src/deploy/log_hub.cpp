#include "deploy/log_hub.h"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include "server/gobject_ptr.h"

namespace qx::deploy {

using server::GObjectPtr;

// Idle clients learn that the stream is alive; proxies keep the connection open.
constexpr unsigned kPingSeconds = 20;

struct LogHub::Subscriber {
    LogHub* hub;
    std::string deployment_id;
    GObjectPtr<SoupWebsocketConnection> connection;
    std::size_t sent = 0; // messages of the channel's history already sent
    bool closing = false;
    gulong closed_handler = 0;
};

struct LogHub::Channel {
    std::mutex mutex; // guards history and finished
    std::vector<std::string> history;
    bool finished = false;
    // Main loop only.
    std::vector<std::unique_ptr<Subscriber>> subscribers;
};

std::shared_ptr<LogHub> LogHub::create(std::shared_ptr<store::Database> database) {
    std::shared_ptr<LogHub> hub(new LogHub(std::move(database)));
    auto* weak = new std::weak_ptr<LogHub>(hub);
    hub->m_ping_source = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kPingSeconds,
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<LogHub>*>(data)->lock()) self->ping_all();
            return G_SOURCE_CONTINUE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<LogHub>*>(data); });
    return hub;
}

LogHub::LogHub(std::shared_ptr<store::Database> database) : m_messages(std::move(database)) {}

LogHub::~LogHub() {
    if (m_ping_source) g_source_remove(m_ping_source);
    for (auto& [id, channel] : m_channels)
        for (auto& subscriber : channel->subscribers)
            g_signal_handler_disconnect(subscriber->connection.get(), subscriber->closed_handler);
}

std::shared_ptr<LogHub::Channel> LogHub::channel(const std::string& deployment_id) {
    std::lock_guard lock(m_mutex);
    auto& slot = m_channels[deployment_id];
    if (!slot) slot = std::make_shared<Channel>();
    return slot;
}

void LogHub::open(const std::string& deployment_id) {
    channel(deployment_id);
}

void LogHub::publish(const std::string& deployment_id,
                     const std::vector<nlohmann::json>& messages) {
    if (messages.empty()) return;
    auto target = channel(deployment_id);
    {
        std::lock_guard lock(target->mutex);
        std::vector<std::string> texts;
        texts.reserve(messages.size());
        for (const auto& message : messages)
            texts.push_back(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        try {
            m_messages.append(deployment_id, std::int64_t(target->history.size()) + 1, texts);
        } catch (const std::exception& error) {
            // Live clients still get the lines; only a late replay would miss them.
            spdlog::error("storing log of deployment {} failed: {}", deployment_id, error.what());
        }
        for (auto& text : texts)
            target->history.push_back(std::move(text));
    }
    schedule_flush(deployment_id);
}

void LogHub::finish(const std::string& deployment_id) {
    auto target = channel(deployment_id);
    {
        std::lock_guard lock(target->mutex);
        target->finished = true;
    }
    schedule_flush(deployment_id);
}

void LogHub::schedule_flush(const std::string& deployment_id) {
    {
        std::lock_guard lock(m_mutex);
        m_dirty.insert(deployment_id);
    }
    if (m_flush_pending.exchange(true)) return;
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<LogHub>*>(data)->lock()) self->flush();
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<LogHub>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<LogHub>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void LogHub::flush() {
    m_flush_pending = false;
    std::set<std::string> dirty;
    {
        std::lock_guard lock(m_mutex);
        dirty.swap(m_dirty);
    }
    for (const auto& id : dirty) {
        std::shared_ptr<Channel> target;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_channels.find(id);
            if (found == m_channels.end()) continue;
            target = found->second;
        }
        deliver(id, *target);
    }
}

// Sends each subscriber what it has not had yet; closes it once a finished stream is
// complete. A channel of a finished deployment is forgotten when nobody listens any more:
// later clients read the stored messages.
void LogHub::deliver(const std::string& deployment_id, Channel& target) {
    std::vector<std::string> pending;
    std::size_t total = 0;
    bool finished = false;
    std::size_t oldest = SIZE_MAX;
    for (auto& subscriber : target.subscribers)
        oldest = std::min(oldest, subscriber->sent);
    {
        std::lock_guard lock(target.mutex);
        total = target.history.size();
        finished = target.finished;
        if (oldest < total)
            pending.assign(target.history.begin() + static_cast<std::ptrdiff_t>(oldest),
                           target.history.end());
    }
    // Sending may run signal handlers that drop subscribers: iterate over a copy.
    std::vector<Subscriber*> current;
    for (auto& subscriber : target.subscribers)
        current.push_back(subscriber.get());
    auto still_subscribed = [&](Subscriber* candidate) {
        for (auto& subscriber : target.subscribers)
            if (subscriber.get() == candidate) return true;
        return false;
    };
    for (auto* subscriber : current) {
        if (!still_subscribed(subscriber)) continue;
        auto* connection = subscriber->connection.get();
        if (soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN) continue;
        for (std::size_t i = subscriber->sent; i < total; ++i)
            soup_websocket_connection_send_text(connection, pending[i - oldest].c_str());
        subscriber->sent = total;
        if (finished && !subscriber->closing) {
            subscriber->closing = true;
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL,
                                            "Deployment finished");
        }
    }
    if (finished && target.subscribers.empty()) {
        std::lock_guard lock(m_mutex);
        auto found = m_channels.find(deployment_id);
        if (found != m_channels.end() && found->second.get() == &target) m_channels.erase(found);
    }
}

void LogHub::subscribe(const std::string& deployment_id, SoupWebsocketConnection* connection) {
    std::shared_ptr<Channel> target;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_channels.find(deployment_id);
        if (found != m_channels.end()) target = found->second;
    }
    if (!target) {
        // Not running in this process: replay what was stored and close.
        if (!m_messages.deployment_exists(deployment_id)) {
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL,
                                            "Unknown deployment");
            return;
        }
        target = channel(deployment_id);
        std::lock_guard lock(target->mutex);
        if (target->history.empty() && !target->finished) {
            target->history = m_messages.load(deployment_id);
            target->finished = true;
        }
    }
    auto subscriber = std::make_unique<Subscriber>();
    subscriber->hub = this;
    subscriber->deployment_id = deployment_id;
    subscriber->connection = server::retain(connection);
    subscriber->closed_handler = g_signal_connect(
        connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
            auto* self = static_cast<Subscriber*>(data);
            self->hub->drop(self);
        }),
        subscriber.get());
    target->subscribers.push_back(std::move(subscriber));
    deliver(deployment_id, *target);
}

void LogHub::drop(Subscriber* subscriber) {
    std::shared_ptr<Channel> target;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_channels.find(subscriber->deployment_id);
        if (found == m_channels.end()) return;
        target = found->second;
    }
    const std::string id = subscriber->deployment_id;
    auto& list = target->subscribers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != subscriber) continue;
        g_signal_handler_disconnect((*it)->connection.get(), (*it)->closed_handler);
        list.erase(it); // `subscriber` is gone from here on
        break;
    }
    bool finished;
    {
        std::lock_guard lock(target->mutex);
        finished = target->finished;
    }
    if (finished && list.empty()) {
        std::lock_guard lock(m_mutex);
        auto found = m_channels.find(id);
        if (found != m_channels.end() && found->second == target) m_channels.erase(found);
    }
}

std::size_t LogHub::subscriber_count(const std::string& deployment_id) {
    std::lock_guard lock(m_mutex);
    auto found = m_channels.find(deployment_id);
    return found == m_channels.end() ? 0 : found->second->subscribers.size();
}

void LogHub::ping_all() {
    static const std::string ping = R"({"type":"ping"})";
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, target] : m_channels)
            channels.push_back(target);
    }
    for (auto& target : channels)
        for (auto& subscriber : target->subscribers)
            if (soup_websocket_connection_get_state(subscriber->connection.get()) ==
                SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_send_text(subscriber->connection.get(), ping.c_str());
}

} // namespace qx::deploy
