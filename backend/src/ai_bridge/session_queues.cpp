/*
 * Keeps, for each page session, its last route and parameters and a first-in-first-out list of
 * JSON commands, all guarded by one mutex. Reporting and polling both go through touch. touch
 * first drops sessions unseen for longer than the expiry, then evicts the least recently seen
 * session when the map is full, then stamps the session as seen. enqueue, find and visible_session
 * also expire old sessions, but they never create one. A poll also records when it happened, and
 * visible_session uses that time to pick the page that polled most recently within the visible
 * window.
 */
#include "ai_bridge/session_queues.h"

#include <algorithm>

namespace qx::ai_bridge {

bool is_session_id(std::string_view text) {
    // Accepts exactly 36 characters: a dash at indexes 8, 13, 18 and 23, and a hex digit of either
    // case everywhere else. No version digit is checked.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return false;
    }
    return true;
}

void SessionQueues::report_activity(const std::string& session_id, std::string route,
                                    nlohmann::json params) {
    std::lock_guard lock(m_mutex);
    auto& session = touch(session_id);
    session.route = std::move(route);
    // Params that are not an object, such as an array, a number or null, are stored as an empty
    // object, so a view always carries an object.
    session.params = params.is_object() ? std::move(params) : nlohmann::json::object();
}

std::vector<nlohmann::json> SessionQueues::take_commands(const std::string& session_id) {
    std::lock_guard lock(m_mutex);
    auto& session = touch(session_id);
    // The poll time is the seen time that touch has just set. visible_session ranks sessions by
    // it.
    session.polled = session.seen;
    // Moving the commands out and then clearing the queue hands each command out once. A second
    // call straight after returns an empty list.
    std::vector<nlohmann::json> commands(std::make_move_iterator(session.queue.begin()),
                                         std::make_move_iterator(session.queue.end()));
    session.queue.clear();
    return commands;
}

bool SessionQueues::enqueue(const std::string& session_id, nlohmann::json command) {
    std::lock_guard lock(m_mutex);
    expire();
    auto found = m_sessions.find(session_id);
    // An unknown session is refused rather than created, so commands only reach a page that has
    // reported or polled within the expiry. With max_queued 100, a command arriving while 100
    // already wait is refused.
    if (found == m_sessions.end() || found->second.queue.size() >= m_limits.max_queued)
        return false;
    found->second.queue.push_back(std::move(command));
    return true;
}

std::optional<SessionView> SessionQueues::find(const std::string& session_id) {
    std::lock_guard lock(m_mutex);
    expire();
    auto found = m_sessions.find(session_id);
    if (found == m_sessions.end()) return std::nullopt;
    return view(found->first, found->second);
}

std::optional<SessionView> SessionQueues::visible_session() {
    std::lock_guard lock(m_mutex);
    expire();
    // With the default 6 s window, a page that last polled 7 s ago is not visible, although it has
    // not expired yet.
    const auto since = Clock::now() - m_limits.visible_within;
    const std::pair<const std::string, Session>* latest = nullptr;
    // Sessions that never polled are skipped. Because the comparison is strict, a tie keeps the
    // earlier entry in map order, which is the smaller id.
    for (const auto& entry : m_sessions)
        if (entry.second.polled && *entry.second.polled >= since &&
            (!latest || *entry.second.polled > *latest->second.polled))
            latest = &entry;
    if (!latest) return std::nullopt;
    return view(latest->first, latest->second);
}

void SessionQueues::age_for_test(std::chrono::seconds by) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, session] : m_sessions) {
        // Shifting both stamps keeps seen and polled in the same order. The next expire or
        // visible_session then judges them as if that time had passed.
        session.seen -= by;
        if (session.polled) *session.polled -= by;
    }
}

SessionQueues::Session& SessionQueues::touch(const std::string& session_id) {
    expire();
    auto found = m_sessions.find(session_id);
    if (found == m_sessions.end()) {
        // Full: the page that was seen longest ago makes room (it is the likeliest gone).
        if (m_sessions.size() >= m_limits.max_sessions) {
            // Scans the whole map. The evicted session loses any commands still queued for it.
            auto oldest = std::min_element(
                m_sessions.begin(), m_sessions.end(),
                [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; });
            m_sessions.erase(oldest);
        }
        found = m_sessions.emplace(session_id, Session{}).first;
    }
    found->second.seen = Clock::now();
    return found->second;
}

void SessionQueues::expire() {
    const auto cutoff = Clock::now() - m_limits.expiry;
    // Only strictly older stamps go: with a 60 s expiry, a session seen exactly 60 s ago stays.
    std::erase_if(m_sessions, [&](const auto& entry) { return entry.second.seen < cutoff; });
}

SessionView SessionQueues::view(const std::string& id, const Session& session) {
    return {id, session.route, session.params, session.queue.size()};
}

} // namespace qx::ai_bridge
