// The database schema, one migration per released change. Append only: never edit a step
// that has shipped, add a new one.
#include "store/database.h"

namespace qx::store {

// Database::migrate indexes this list by user_version: entry n runs when user_version is n.
// Reordering entries, or inserting one in the middle, would therefore skip or repeat steps on
// existing databases.
const std::vector<Migration>& schema_migrations() {
    // A function-local static is built once with thread-safe initialisation and handed out by
    // reference, so every Database built with the default argument shares it. The ON DELETE
    // CASCADE references delete a deployment's messages with it only because the connection turns
    // foreign_keys on. Steps two and three add nullable columns, so rows written before them read
    // NULL there. Step four adds deployment_message_blocks keyed by first_seq next to the
    // per-message table, which stays.
    static const std::vector<Migration> migrations = {
        {"initial schema", R"sql(
CREATE TABLE deployments (
    id TEXT PRIMARY KEY,
    solution_id TEXT NOT NULL,
    preset_id TEXT,
    device_id TEXT,
    status TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    current_step TEXT,
    progress INTEGER NOT NULL DEFAULT 0,
    steps TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX deployments_by_solution ON deployments(solution_id);
CREATE TABLE deployment_messages (
    deployment_id TEXT NOT NULL REFERENCES deployments(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    message TEXT NOT NULL,
    PRIMARY KEY (deployment_id, seq)
);
CREATE TABLE api_keys (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    salt TEXT NOT NULL,
    hash TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_used_at TEXT
);
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE solution_flags (
    solution_id TEXT PRIMARY KEY,
    enabled INTEGER NOT NULL
);
)sql"},
        {"deployment step, target and failure reason", R"sql(
ALTER TABLE deployments ADD COLUMN step_id TEXT;
ALTER TABLE deployments ADD COLUMN target TEXT;
ALTER TABLE deployments ADD COLUMN error TEXT;
CREATE INDEX deployments_by_status ON deployments(status);
)sql"},
        {"deployment remote connection (never its password)", R"sql(
ALTER TABLE deployments ADD COLUMN remote_host TEXT;
ALTER TABLE deployments ADD COLUMN remote_port INTEGER;
ALTER TABLE deployments ADD COLUMN remote_user TEXT;
)sql"},
        {"deployment log messages stored in blocks (one row per write, not per message)", R"sql(
CREATE TABLE deployment_message_blocks (
    deployment_id TEXT NOT NULL REFERENCES deployments(id) ON DELETE CASCADE,
    first_seq INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    messages TEXT NOT NULL,
    PRIMARY KEY (deployment_id, first_seq)
);
)sql"},
    };
    return migrations;
}

} // namespace qx::store
