// The stored log stream of each deployment: every message in order, so that a client that
// connects late (or after a restart of the service) receives the whole stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/database.h"

namespace qx::deploy {

class MessageStore {
public:
    explicit MessageStore(std::shared_ptr<store::Database> database)
        : m_database(std::move(database)) {}

    // Appends messages numbered from `first_seq` in one transaction.
    void append(const std::string& deployment_id, std::int64_t first_seq,
                const std::vector<std::string>& messages);
    // Every stored message of a deployment, oldest first.
    std::vector<std::string> load(const std::string& deployment_id);
    bool deployment_exists(const std::string& deployment_id);

private:
    std::shared_ptr<store::Database> m_database;
};

} // namespace qx::deploy
