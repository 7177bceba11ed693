#include "deploy/message_store.h"

#include <algorithm>

#include "deploy/records.h"

namespace qx::deploy {

void MessageStore::append(const std::string& deployment_id, std::int64_t first_seq,
                          const std::vector<std::string>& messages) {
    if (messages.empty()) return;
    const auto now = utc_now();
    // Many rows per statement: log floods arrive in batches of hundreds of lines.
    constexpr std::size_t kRowsPerStatement = 128;
    m_database->transaction([&] {
        std::int64_t seq = first_seq;
        for (std::size_t start = 0; start < messages.size(); start += kRowsPerStatement) {
            auto rows = std::min(kRowsPerStatement, messages.size() - start);
            std::string sql = "INSERT INTO deployment_messages (deployment_id, seq, created_at, "
                              "message) VALUES (?, ?, ?, ?)";
            std::vector<store::Value> values;
            values.reserve(rows * 4);
            for (std::size_t i = 0; i < rows; ++i) {
                if (i > 0) sql += ", (?, ?, ?, ?)";
                values.insert(values.end(), {deployment_id, seq++, now, messages[start + i]});
            }
            m_database->exec(sql, values);
        }
    });
}

std::vector<std::string> MessageStore::load(const std::string& deployment_id) {
    std::vector<std::string> messages;
    for (const auto& row : m_database->query(
             "SELECT message FROM deployment_messages WHERE deployment_id = ? ORDER BY seq",
             {deployment_id}))
        messages.push_back(row.text(0));
    return messages;
}

bool MessageStore::deployment_exists(const std::string& deployment_id) {
    return m_database->query_one("SELECT 1 FROM deployments WHERE id = ?", {deployment_id})
        .has_value();
}

} // namespace qx::deploy
