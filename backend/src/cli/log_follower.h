// Reads a deployment's stored log stream as it grows, from the database the service (or
// another command) writes it to: works the same whoever runs the deployment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/database.h"

namespace qx::cli {

class LogFollower {
public:
    LogFollower(std::shared_ptr<store::Database> database, std::string deployment_id);

    // The messages stored since the last call, in order.
    std::vector<nlohmann::json> read_new();
    // Whether the stream's closing message (`deployment_completed`) has been read.
    bool ended() const noexcept { return m_ended; }

private:
    std::shared_ptr<store::Database> m_database;
    std::string m_id;
    std::int64_t m_next_seq = 0;
    bool m_ended = false;
};

} // namespace qx::cli
