/*
 * Persists deployment log messages through a queue drained by one background writer thread. append
 * joins one call's messages into a single block and queues it. write_loop waits up to kBatchDelay,
 * cut short by a full batch, a flush waiter or stop, then writes the whole queue in one
 * transaction on its own connection and reports each block's last sequence number. The counters
 * m_appended and m_stored, guarded by m_mutex, let flush wait for exactly the appends made before
 * it. Readers go through the shared Database and merge old per-message rows with blocks.
 */
#include "deploy/message_store.h"

#include <algorithm>
#include <chrono>

#include <sqlite3.h>

#include <spdlog/spdlog.h>

#include "deploy/records.h"

namespace qx::deploy {
namespace {

// How long the first queued message waits for others to share its transaction.
constexpr auto kBatchDelay = std::chrono::milliseconds(50);
// A batch this large is written at once.
constexpr std::size_t kBatchMessages = 4096;

} // namespace

void MessageStore::CloseConnection::operator()(sqlite3* connection) const noexcept {
    sqlite3_close_v2(connection);
}

void MessageStore::FinalizeStatement::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

MessageStore::MessageStore(std::shared_ptr<store::Database> database, StoredHandler on_stored)
    : m_database(std::move(database)), m_on_stored(std::move(on_stored)) {
    sqlite3* connection = nullptr;
    // NOMUTEX is enough because this connection is used only here and, after that, only on the
    // writer thread.
    int rc = sqlite3_open_v2(m_database->file().c_str(), &connection,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is owned before rc is checked, because sqlite3_open_v2 can return a handle even
    // on failure and that handle still has to be closed.
    m_connection.reset(connection);
    if (rc != SQLITE_OK)
        throw store::DatabaseError(rc, std::string("opening the log writer's connection: ") +
                                           sqlite3_errstr(rc));
    // Waits up to 5 s for locks held by other connections before a statement returns SQLITE_BUSY.
    sqlite3_busy_timeout(connection, 5000);
    // Foreign keys are a per-connection setting in SQLite, and this check is what refuses blocks
    // of deleted deployments in write.
    run("PRAGMA foreign_keys=ON");
    sqlite3_stmt* insert = nullptr;
    rc = sqlite3_prepare_v2(connection,
                            "INSERT INTO deployment_message_blocks (deployment_id, first_seq, "
                            "created_at, messages) VALUES (?, ?, ?, ?)",
                            -1, &insert, nullptr);
    m_insert.reset(insert);
    if (rc != SQLITE_OK)
        throw store::DatabaseError(rc, std::string("preparing the log insert: ") +
                                           sqlite3_errmsg(connection));
    // The thread starts last, once the connection and the prepared insert exist, since write_loop
    // uses both.
    m_writer = std::jthread([this](std::stop_token stop) { write_loop(stop); });
}

MessageStore::~MessageStore() {
    // After a stop request, write_loop still writes whatever is queued before it returns, so
    // nothing appended earlier is dropped.
    m_writer.request_stop();
    if (m_writer.joinable()) m_writer.join();
}

void MessageStore::run(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(m_connection.get(), sql, nullptr, nullptr, &message);
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (rc != SQLITE_OK) throw store::DatabaseError(rc, std::string(sql) + ": " + text);
}

void MessageStore::append(const std::string& deployment_id, std::int64_t first_seq,
                          const std::vector<std::string>& messages) {
    // An empty append queues nothing and does not advance m_appended.
    if (messages.empty()) return;
    // Starting from the message count reserves room for the '\n' separators, one more than needed.
    std::size_t size = messages.size();
    for (const auto& message : messages)
        size += message.size();
    // count lets the writer report first_seq + count - 1; for example, first_seq 10 with 3
    // messages reports 12.
    Batch batch{deployment_id, first_seq, std::int64_t(messages.size()), utc_now(), {}};
    batch.messages.reserve(size);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) batch.messages += '\n';
        batch.messages += messages[i];
    }
    {
        std::lock_guard lock(m_mutex);
        m_queued_messages += messages.size();
        m_queue.push_back(std::move(batch));
        ++m_appended;
    }
    m_wake.notify_one();
}

void MessageStore::flush() {
    std::unique_lock lock(m_mutex);
    // The target is the append count at entry, so appends made later are not waited for. m_stored
    // covers everything queued when the writer took the queue.
    const auto target = m_appended;
    if (m_stored >= target) return;
    // A nonzero m_waiting makes the writer skip the rest of its batch delay.
    ++m_waiting;
    m_wake.notify_one();
    m_written.wait(lock, [&] { return m_stored >= target; });
    --m_waiting;
}

void MessageStore::write_loop(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, stop, [&] { return !m_queue.empty(); });
        // The first wait returns only with a non-empty queue or on stop, so an empty queue here
        // means a stop.
        if (m_queue.empty()) return; // stopped with nothing left
        // Let the transaction grow, unless it is full, someone waits for it, or we stop.
        m_wake.wait_for(lock, stop, kBatchDelay,
                        [&] { return m_queued_messages >= kBatchMessages || m_waiting > 0; });
        // The whole queue is taken under the lock together with the current m_appended. Appends
        // that arrive during the write are left for the next round and are not counted as stored.
        std::vector<Batch> pending;
        pending.swap(m_queue);
        m_queued_messages = 0;
        const auto appended = m_appended;
        // The lock is released during the write so append can keep queuing while SQLite commits.
        lock.unlock();
        write(pending);
        // The handler is called even when the write failed, since write only logs its failures.
        if (m_on_stored)
            for (const auto& batch : pending)
                m_on_stored(batch.deployment_id, batch.first_seq + batch.count - 1);
        lock.lock();
        // This is an assignment rather than an increment, because one round covers every append up
        // to the recorded count.
        m_stored = appended;
        m_written.notify_all();
    }
}

// One transaction for all pending messages. A block that is refused (its deployment's
// record was deleted meanwhile) fails alone: the others are still written.
void MessageStore::write(const std::vector<Batch>& batches) {
    auto* insert = m_insert.get();
    // SQLITE_STATIC binds without copying, which works because each batch's strings outlive its
    // sqlite3_step.
    auto bind_text = [&](int index, const std::string& text) {
        sqlite3_bind_text(insert, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    };
    try {
        // IMMEDIATE takes the write lock at the start, so waiting on a busy database happens here
        // rather than partway through the inserts.
        run("BEGIN IMMEDIATE");
        for (const auto& batch : batches) {
            bind_text(1, batch.deployment_id);
            sqlite3_bind_int64(insert, 2, batch.first_seq);
            bind_text(3, batch.created_at);
            bind_text(4, batch.messages);
            // A refused block is only logged, and reset makes the statement reusable, so the other
            // blocks still commit.
            if (sqlite3_step(insert) != SQLITE_DONE)
                spdlog::error("storing log of deployment {} failed: {}", batch.deployment_id,
                              sqlite3_errmsg(m_connection.get()));
            sqlite3_reset(insert);
        }
        sqlite3_clear_bindings(insert);
        run("COMMIT");
    } catch (const std::exception& error) {
        // This is reached when BEGIN or COMMIT throws. Resetting the statement and rolling back
        // leaves the connection ready for the next round.
        sqlite3_reset(insert);
        sqlite3_exec(m_connection.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        spdlog::error("storing {} blocks of log messages failed: {}", batches.size(), error.what());
    }
}

std::vector<std::pair<std::int64_t, std::string>>
load_stored_messages(store::Database& database, const std::string& deployment_id,
                     std::int64_t from_seq) {
    // Older versions stored one row per message; both kinds are read, in sequence order.
    // A block is written whole, so the blocks that start at `from_seq` or later hold
    // exactly the messages from there on.
    std::vector<std::pair<std::int64_t, std::string>> numbered;
    // Old per-message rows are read first, filtered by the same starting number.
    for (const auto& row : database.query(
             "SELECT seq, message FROM deployment_messages WHERE deployment_id = ? AND seq >= ?",
             {deployment_id, from_seq}))
        numbered.emplace_back(row.integer(0), row.text(1));
    for (const auto& row : database.query("SELECT first_seq, messages FROM "
                                          "deployment_message_blocks WHERE deployment_id = ? "
                                          "AND first_seq >= ?",
                                          {deployment_id, from_seq})) {
        auto seq = row.integer(0);
        auto text = row.text(1);
        // The loop runs while start <= size, not <, so text ending in '\n' or an empty block still
        // yields one last empty message. For example, "a\nb" at first_seq 5 gives (5,"a") and
        // (6,"b").
        for (std::size_t start = 0; start <= text.size();) {
            auto end = std::min(text.find('\n', start), text.size());
            numbered.emplace_back(seq++, text.substr(start, end - start));
            start = end + 1;
        }
    }
    // Sorting merges the results of the two queries into number order.
    std::sort(numbered.begin(), numbered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return numbered;
}

std::vector<std::string> read_stored_messages(store::Database& database,
                                              const std::string& deployment_id) {
    std::vector<std::string> messages;
    // from_seq 0 reads every stored message, and the numbers are dropped.
    for (auto& [seq, text] : load_stored_messages(database, deployment_id, 0))
        messages.push_back(std::move(text));
    return messages;
}

std::vector<std::string> MessageStore::load(const std::string& deployment_id) {
    return read_stored_messages(*m_database, deployment_id);
}

bool MessageStore::deployment_exists(const std::string& deployment_id) {
    // This check goes through the shared Database, not the writer's connection.
    return m_database->query_one("SELECT 1 FROM deployments WHERE id = ?", {deployment_id})
        .has_value();
}

} // namespace qx::deploy
