/*
 * Polls one deployment's stored messages, remembering the next sequence number to ask for and
 * whether the closing message has arrived.
 */
#include "cli/log_follower.h"

#include <algorithm>

#include "deploy/message_store.h"

namespace qx::cli {

LogFollower::LogFollower(std::shared_ptr<store::Database> database, std::string deployment_id)
    : m_database(std::move(database)), m_id(std::move(deployment_id)) {}

std::vector<nlohmann::json> LogFollower::read_new() {
    std::vector<nlohmann::json> messages;
    for (auto& [seq, text] : deploy::load_stored_messages(*m_database, m_id, m_next_seq)) {
        // Advances past every stored row, even one whose text is not valid JSON and is skipped, so
        // no row is returned twice.
        m_next_seq = std::max(m_next_seq, seq + 1);
        auto message = nlohmann::json::parse(text, nullptr, false);
        if (message.is_discarded()) continue;
        if (message.value("type", "") == "deployment_completed") m_ended = true;
        messages.push_back(std::move(message));
    }
    return messages;
}

} // namespace qx::cli
