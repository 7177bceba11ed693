/*
 * Keeps one channel per deployment, holding its message history and its subscribed connections.
 * Publishers append to the history under the channel's lock and hand the texts to the
 * MessageStore. The store's writer reports the last stored sequence through stored, which raises
 * the channel's stored count and schedules a single idle-time delivery. Delivery fills each
 * subscriber up to the stored count while its connection stays under the high-water mark. A
 * finished channel with no subscribers is removed, and later subscribers replay it from the
 * database. GLib and connection callbacks hold weak pointers, so they do nothing once the hub is
 * gone.
 */
#include "deploy/log_hub.h"

#include <algorithm>

#include <glib.h>
#include <spdlog/spdlog.h>

#include "deploy/log_batch.h"
#include "server/websocket_frames.h"
#include "server/websocket_stream.h"

namespace qx::deploy {

using server::WebSocketStream;

// Idle clients learn that the stream is alive; proxies keep the connection open.
constexpr unsigned kPingSeconds = 20;

struct LogHub::Subscriber {
    std::string deployment_id;
    std::shared_ptr<WebSocketStream> connection;
    std::size_t sent = 0; // messages of the channel's history already queued
    Framing framing = Framing::one_per_message;
    // Set once the normal close is sent, so fill does not close the connection twice.
    bool closing = false;
};

struct LogHub::Channel {
    std::mutex mutex; // guards history, stored and finished
    std::vector<std::string> history;
    // Raised by stored and set to the full history by finish and resume; it never goes back, since
    // stored takes the larger value.
    std::size_t stored = 0; // the first messages of history that are stored (may be sent)
    bool finished = false;
    // Main loop only.
    std::vector<std::shared_ptr<Subscriber>> subscribers;
};

namespace {

// A GLib callback's data: the hub, for as long as it lives.
using WeakHub = std::weak_ptr<LogHub>;

void delete_weak_hub(gpointer data) {
    // The GLib destroy notify: it frees the heap-allocated weak pointer when its source goes away.
    std::unique_ptr<WeakHub>(static_cast<WeakHub*>(data));
}

} // namespace

std::shared_ptr<LogHub> LogHub::create(std::shared_ptr<store::Database> database) {
    std::shared_ptr<LogHub> hub(new LogHub(std::move(database)));
    hub->m_ping_source = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kPingSeconds,
        [](gpointer data) -> gboolean {
            // The timer holds only a weak pointer, so once the hub is destroyed the tick does
            // nothing.
            if (auto self = static_cast<WeakHub*>(data)->lock()) self->ping_all();
            return G_SOURCE_CONTINUE;
        },
        std::make_unique<WeakHub>(hub).release(), delete_weak_hub);
    return hub;
}

LogHub::LogHub(std::shared_ptr<store::Database> database)
    : m_messages(std::move(database),
                 [this](const std::string& id, std::int64_t last_seq) { stored(id, last_seq); }) {}

LogHub::~LogHub() {
    if (m_ping_source) g_source_remove(m_ping_source);
    for (auto& [id, channel] : m_channels)
        for (auto& subscriber : channel->subscribers) {
            subscriber->connection->on_drained(nullptr);
            subscriber->connection->on_closed(nullptr);
        }
}

std::shared_ptr<LogHub::Channel> LogHub::channel(const std::string& deployment_id) {
    std::lock_guard lock(m_mutex);
    // operator[] inserts an empty slot for a new id, which is filled at once, so channel never
    // returns null.
    auto& slot = m_channels[deployment_id];
    if (!slot) slot = std::make_shared<Channel>();
    return slot;
}

std::shared_ptr<LogHub::Channel> LogHub::existing_channel(const std::string& deployment_id) {
    std::lock_guard lock(m_mutex);
    auto found = m_channels.find(deployment_id);
    return found == m_channels.end() ? nullptr : found->second;
}

void LogHub::open(const std::string& deployment_id) {
    channel(deployment_id);
}

void LogHub::resume(const std::string& deployment_id) {
    // A channel already in the map keeps its history as it is.
    if (existing_channel(deployment_id)) return; // already live in this process
    auto stored = m_messages.load(deployment_id);
    auto target = channel(deployment_id);
    std::lock_guard lock(target->mutex);
    target->history = std::move(stored);
    // Everything loaded came from the database, so all of it counts as stored and may be sent.
    target->stored = target->history.size();
}

void LogHub::publish(const std::string& deployment_id,
                     const std::vector<nlohmann::json>& messages) {
    std::vector<std::string> texts;
    texts.reserve(messages.size());
    for (const auto& message : messages)
        texts.push_back(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    publish_texts(deployment_id, std::move(texts));
}

void LogHub::publish_texts(const std::string& deployment_id, std::vector<std::string> texts) {
    if (texts.empty()) return;
    auto target = channel(deployment_id);
    {
        std::lock_guard lock(target->mutex);
        // Appended under the channel's lock, so sequence numbers follow the history's order.
        m_messages.append(deployment_id, std::int64_t(target->history.size()) + 1, texts);
        target->history.insert(target->history.end(), std::make_move_iterator(texts.begin()),
                               std::make_move_iterator(texts.end()));
    }
}

void LogHub::stored(const std::string& deployment_id, std::int64_t last_seq) {
    auto target = existing_channel(deployment_id);
    // A report for a channel that has already been forgotten is ignored.
    if (!target) return;
    {
        std::lock_guard lock(target->mutex);
        target->stored = std::max(target->stored, static_cast<std::size_t>(last_seq));
    }
    schedule_delivery(deployment_id);
}

void LogHub::finish(const std::string& deployment_id) {
    // Stored before anyone can see the end: a client that comes after the channel is
    // forgotten reads the complete stream from the database.
    m_messages.flush();
    auto target = channel(deployment_id);
    {
        std::lock_guard lock(target->mutex);
        // After the flush, every message counts as stored, even if the writer's own report has not
        // arrived yet.
        target->stored = target->history.size();
        target->finished = true;
    }
    schedule_delivery(deployment_id);
}

void LogHub::schedule_delivery(const std::string& deployment_id) {
    {
        std::lock_guard lock(m_mutex);
        m_dirty.insert(deployment_id);
    }
    // The flag coalesces requests: only the first caller since the last delivery creates an idle
    // source; the others just add to m_dirty.
    if (m_delivery_pending.exchange(true)) return;
    // One delivery per main-loop turn however many lines arrived meanwhile.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<WeakHub*>(data)->lock()) self->deliver_pending();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<WeakHub>(weak_from_this()).release(), delete_weak_hub);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void LogHub::deliver_pending() {
    // Cleared before the swap, so a request that comes during this delivery schedules another one
    // instead of being lost.
    m_delivery_pending = false;
    std::set<std::string> dirty;
    {
        std::lock_guard lock(m_mutex);
        dirty.swap(m_dirty);
    }
    for (const auto& id : dirty) {
        auto target = existing_channel(id);
        if (!target) continue;
        // Filling may close connections, which drops them from the list: walk a copy.
        auto subscribers = target->subscribers;
        for (auto& subscriber : subscribers)
            fill(*subscriber, *target);
        // Run after filling, so a finished channel whose subscribers have all gone is dropped in
        // the same pass.
        forget_if_done(id, target);
    }
}

// Queues what the subscriber has not had yet, up to the high-water mark, and closes it
// once a finished stream is complete.
void LogHub::fill(Subscriber& subscriber, Channel& target) {
    auto& connection = *subscriber.connection;
    if (!connection.is_open()) return;
    bool complete;
    {
        std::lock_guard lock(target.mutex);
        const auto& history = target.history;
        // Only what is stored: a crash must not take back a line a client has seen.
        const auto available = std::min(target.stored, history.size());
        // Stops at the high-water mark; the on_drained callback set in subscribe calls fill again.
        while (subscriber.sent < available && connection.queued_bytes() < kHighWaterBytes) {
            if (subscriber.framing == Framing::one_per_message) {
                connection.queue_text(history[subscriber.sent++]);
                continue;
            }
            std::size_t next = subscriber.sent;
            connection.queue_text(next_batch_frame(history, subscriber.sent, available, next));
            subscriber.sent = next;
        }
        // Complete only when the stream is finished and every message in history was queued, so
        // the normal close follows the last message.
        complete = target.finished && subscriber.sent == history.size();
    }
    if (complete && !subscriber.closing) {
        subscriber.closing = true;
        connection.close(server::websocket::kCloseNormal, "Deployment finished");
    }
    connection.flush();
}

void LogHub::subscribe(const std::string& deployment_id,
                       std::shared_ptr<WebSocketStream> connection, Framing framing) {
    auto target = existing_channel(deployment_id);
    if (!target) {
        // Not running in this process: replay what was stored and close.
        if (!m_messages.deployment_exists(deployment_id)) {
            connection->close(server::websocket::kCloseNormal, "Unknown deployment");
            return;
        }
        auto replay = m_messages.load(deployment_id);
        target = channel(deployment_id);
        std::lock_guard lock(target->mutex);
        // The replay is used only if the channel is still empty and unfinished, so a channel
        // filled meanwhile keeps its own history.
        if (target->history.empty() && !target->finished) {
            target->history = std::move(replay);
            target->stored = target->history.size();
            target->finished = true;
        }
    }
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->deployment_id = deployment_id;
    subscriber->connection = std::move(connection);
    subscriber->framing = framing;
    std::weak_ptr<Subscriber> weak_subscriber = subscriber;
    WeakHub weak_hub = weak_from_this();
    // Both callbacks hold weak pointers and return once the subscriber or the hub is gone.
    subscriber->connection->on_drained([weak_hub, weak_subscriber] {
        auto hub = weak_hub.lock();
        auto self = weak_subscriber.lock();
        if (!hub || !self) return;
        if (auto target = hub->existing_channel(self->deployment_id)) hub->fill(*self, *target);
    });
    subscriber->connection->on_closed([weak_hub, weak_subscriber] {
        auto hub = weak_hub.lock();
        auto self = weak_subscriber.lock();
        if (hub && self) hub->drop(self);
    });
    target->subscribers.push_back(subscriber);
    // The first fill queues the history so far; live messages follow through deliver_pending.
    fill(*subscriber, *target);
}

void LogHub::drop(const std::shared_ptr<Subscriber>& subscriber) {
    auto target = existing_channel(subscriber->deployment_id);
    if (!target) return;
    // Removes this subscriber by pointer; the channel may then be forgotten if its deployment has
    // finished.
    std::erase(target->subscribers, subscriber);
    forget_if_done(subscriber->deployment_id, target);
}

// A channel of a finished deployment is forgotten when nobody listens any more: later
// clients read the stored messages.
void LogHub::forget_if_done(const std::string& deployment_id,
                            const std::shared_ptr<Channel>& target) {
    if (!target->subscribers.empty()) return;
    {
        std::lock_guard lock(target->mutex);
        if (!target->finished) return;
    }
    std::lock_guard lock(m_mutex);
    auto found = m_channels.find(deployment_id);
    // Erased only if the map still holds this very channel, not a newer one under the same id.
    if (found != m_channels.end() && found->second == target) m_channels.erase(found);
}

std::size_t LogHub::subscriber_count(const std::string& deployment_id) {
    auto target = existing_channel(deployment_id);
    return target ? target->subscribers.size() : 0;
}

void LogHub::ping_all() {
    static const std::string ping = R"({"type":"ping"})";
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, target] : m_channels)
            channels.push_back(target);
    }
    for (auto& target : channels) {
        // Walked as a copy, as in deliver_pending.
        auto subscribers = target->subscribers;
        for (auto& subscriber : subscribers) {
            auto& connection = *subscriber->connection;
            // Stalled connections are aborted; a ping is queued only to an open connection with
            // nothing queued, so it never waits behind log data.
            if (connection.stalled_seconds() > kStallSeconds) {
                spdlog::warn("log stream client of deployment {} takes nothing; dropped",
                             subscriber->deployment_id);
                connection.abort();
            } else if (connection.is_open() && connection.queued_bytes() == 0) {
                connection.queue_text(ping);
                connection.flush();
            }
        }
    }
}

} // namespace qx::deploy
