/*
 * Keeps at most one GLib timeout, set for the due time: whichever is later of the last activity
 * plus quiet_for and the last call plus least_interval. activity() only records the time, and arms
 * a timer when none is pending. on_timer re-arms for a later due time if activity moved it;
 * otherwise it records the call and runs the handler. After a call, no timer runs until the next
 * activity.
 */
#include "server/quiet_watch.h"

#include <algorithm>
#include <utility>

namespace qx::server {

QuietWatch::QuietWatch(std::chrono::milliseconds quiet_for,
                       std::chrono::milliseconds least_interval, std::function<void()> on_quiet)
    : m_quiet_for(quiet_for), m_least_interval(least_interval), m_on_quiet(std::move(on_quiet)) {
    activity();
}

QuietWatch::~QuietWatch() {
    // Removes a pending timeout so it cannot fire on a destroyed watch.
    if (m_timer) g_source_remove(m_timer);
}

void QuietWatch::activity() {
    // One timer at a time, moved on when it fires early: a busy server does not re-arm a
    // timer for every request.
    m_last_activity = Clock::now();
    if (!m_timer) arm(due());
}

QuietWatch::Clock::time_point QuietWatch::due() const {
    auto quiet = m_last_activity + m_quiet_for;
    // For example, with quiet_for 5 s and least_interval 60 s, a last call at t=10 and activity at
    // t=20, the due time is max(25, 70) = 70.
    return m_last_call ? std::max(quiet, *m_last_call + m_least_interval) : quiet;
}

void QuietWatch::arm(Clock::time_point when) {
    // Rounding up, plus a floor of 1 ms, means a due time already past still arms a valid delay
    // instead of zero or a negative number.
    auto delay = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    m_timer = g_timeout_add(static_cast<guint>(std::max<long long>(delay, 1)), on_timer, this);
}

gboolean QuietWatch::on_timer(gpointer self) {
    auto* watch = static_cast<QuietWatch*>(self);
    // Cleared first because returning G_SOURCE_REMOVE ends this source; arm() stores a new id if
    // it re-arms.
    watch->m_timer = 0;
    if (auto due = watch->due(); Clock::now() < due) {
        watch->arm(due);
        return G_SOURCE_REMOVE;
    }
    watch->m_last_call = Clock::now();
    watch->m_on_quiet();
    return G_SOURCE_REMOVE;
}

} // namespace qx::server
