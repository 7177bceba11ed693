// The record of every tool call an assistant made: time, client, tool, arguments with
// secrets masked, and the outcome. Kept in memory (the most recent calls), for the
// settings page; passwords and keys never enter it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace qx::mcp {

// `arguments` with the values of secret members (password, api_key, token, …) at any depth
// replaced by "********".
nlohmann::json mask_secrets(nlohmann::json arguments);

struct CallRecord {
    std::string time; // ISO 8601, UTC
    std::string client;
    std::string tool;
    nlohmann::json arguments; // masked
    std::string outcome;      // "ok", "error", "denied", "timeout"
    std::string detail;       // the error's text, when there was one
};

class CallLog {
public:
    explicit CallLog(std::size_t capacity = 500) : m_capacity(capacity) {}
    // Masks the arguments itself, so no caller can forget to.
    void add(CallRecord record);
    // Newest first.
    nlohmann::json list();

private:
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::deque<CallRecord> m_records;
};

} // namespace qx::mcp
