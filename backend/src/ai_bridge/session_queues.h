// The UI sessions an assistant can steer: each open page reports where it is and polls for
// commands addressed to it. Commands wait in a per-session queue in memory and are handed
// out once (the page carries out whatever it receives, so handing one out twice would
// repeat it). A session that stops polling and reporting expires.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::ai_bridge {

// The version-4 UUID text form the page makes its session id in (any version is taken).
bool is_session_id(std::string_view text);

struct SessionView {
    std::string id;
    std::string route;
    nlohmann::json params = nlohmann::json::object();
    std::size_t queued = 0;
};

class SessionQueues {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::chrono::seconds expiry{60};        // no poll or report for this long: gone
        std::chrono::seconds visible_within{6}; // a page polls every 2 s while it is visible
        std::size_t max_sessions = 64;
        std::size_t max_queued = 100; // per session
    };

    SessionQueues() : SessionQueues(Limits{}) {}
    explicit SessionQueues(Limits limits) : m_limits(limits) {}

    // Where the page is now; starts the session when it is new.
    void report_activity(const std::string& session_id, std::string route, nlohmann::json params);
    // The queued commands, oldest first, removed from the queue; starts the session when it
    // is new (the first poll may come before the first report).
    std::vector<nlohmann::json> take_commands(const std::string& session_id);
    // Queues a command; false when there is no such session or its queue is full.
    bool enqueue(const std::string& session_id, nlohmann::json command);

    std::optional<SessionView> find(const std::string& session_id);
    // The session that polled last, while it still polls (a hidden page does not poll).
    std::optional<SessionView> visible_session();

    // For tests: moves every session's clock back.
    void age_for_test(std::chrono::seconds by);

private:
    struct Session {
        std::string route;
        nlohmann::json params = nlohmann::json::object();
        std::deque<nlohmann::json> queue;
        Clock::time_point seen;
        std::optional<Clock::time_point> polled; // never, until the first poll
    };
    Session& touch(const std::string& session_id);
    void expire();
    static SessionView view(const std::string& id, const Session& session);

    Limits m_limits;
    std::mutex m_mutex;
    std::map<std::string, Session> m_sessions;
};

} // namespace qx::ai_bridge
