// The stored log stream of each deployment: every message in order, so that a client that
// connects late (or after a restart of the service) receives the whole stream.
// Appends are queued and written by one writer thread in batches (one transaction per
// batch, a short delay or a full batch whichever comes first), so a flood of log lines
// costs one commit per batch instead of one per line; the messages of one append go into
// one row (a block, one message per line), as SQLite's cost is per row. The writer has a
// connection of its own to the service's database (WAL: readers are not blocked) with one
// prepared insert reused for every block. After each transaction the owner is told how
// far each deployment is stored, so it can hand out only what a crash cannot take back.
// A crash loses at most the last unwritten batch; `flush` makes everything appended so
// far durable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::deploy {

// The stored messages of a deployment numbered `from_seq` and later, with their numbers,
// oldest first (what is still queued for writing is not there yet).
std::vector<std::pair<std::int64_t, std::string>>
load_stored_messages(store::Database& database, const std::string& deployment_id,
                     std::int64_t from_seq);

class MessageStore {
public:
    // Called on the writer's thread once a deployment's messages up to `last_seq` are
    // written (or failed to be: the failure is logged, and waiting longer would not help).
    using StoredHandler =
        std::function<void(const std::string& deployment_id, std::int64_t last_seq)>;

    MessageStore(std::shared_ptr<store::Database> database, StoredHandler on_stored);
    // Writes what is still queued.
    ~MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // Queues messages numbered from `first_seq`; they are written shortly after.
    void append(const std::string& deployment_id, std::int64_t first_seq,
                const std::vector<std::string>& messages);
    // Returns once every message appended before the call is written (or failed to be).
    void flush();
    // Every stored message of a deployment, oldest first. Messages still queued are not
    // included: the hub reads only deployments that are not running (their end was
    // flushed) or that ran in an earlier process. Never waits for the writer.
    std::vector<std::string> load(const std::string& deployment_id);
    bool deployment_exists(const std::string& deployment_id);

private:
    // The messages of one append, stored as one row: one message per line (JSON texts
    // never hold a raw line break).
    struct Batch {
        std::string deployment_id;
        std::int64_t first_seq;
        std::int64_t count;
        std::string created_at;
        std::string messages;
    };
    struct CloseConnection {
        void operator()(sqlite3* connection) const noexcept;
    };
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    void write_loop(std::stop_token stop);
    void write(const std::vector<Batch>& batches);
    void run(const char* sql);

    std::shared_ptr<store::Database> m_database;
    StoredHandler m_on_stored;
    std::unique_ptr<sqlite3, CloseConnection> m_connection; // writer thread only
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> m_insert;
    std::mutex m_mutex; // guards the members up to m_writer
    std::condition_variable_any m_wake;
    std::condition_variable m_written;
    std::vector<Batch> m_queue;
    std::size_t m_queued_messages = 0;
    std::uint64_t m_appended = 0; // appends so far
    std::uint64_t m_stored = 0;   // appends written so far
    int m_waiting = 0;            // threads inside flush()
    std::jthread m_writer;        // last: stops before the members above go
};

// The stored messages of a deployment, oldest first (what `MessageStore::load` reads), for
// readers that do not own the store.
std::vector<std::string> read_stored_messages(store::Database& database,
                                              const std::string& deployment_id);

} // namespace qx::deploy
