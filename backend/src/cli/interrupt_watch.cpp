/*
 * One handler serves SIGINT and SIGTERM and only sets an atomic flag, which requested() reads. The
 * destructor puts the saved handlers back.
 */
#include "cli/interrupt_watch.h"

#include <atomic>

namespace qx::cli {
namespace {

std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void note_interrupt(int) {
    g_requested = true;
}

} // namespace

InterruptWatch::InterruptWatch() {
    // Cleared on construction, so a signal noted under an earlier watch does not count for this
    // one.
    g_requested = false;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &m_previous_int);
    ::sigaction(SIGTERM, &action, &m_previous_term);
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &m_previous_int, nullptr);
    ::sigaction(SIGTERM, &m_previous_term, nullptr);
}

bool InterruptWatch::requested() const noexcept {
    return g_requested;
}

} // namespace qx::cli
