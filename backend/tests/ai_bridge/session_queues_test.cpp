// The per-page command queues: each command reaches its page once, sessions that stop
// polling expire, and the page that polls is the one the user is looking at.
#include <gtest/gtest.h>

#include "ai_bridge/session_queues.h"

namespace {

using qx::ai_bridge::SessionQueues;
using namespace std::chrono_literals;

// Two well-formed UUID texts in lowercase; kPage is the page that polls or reports activity, and
// kOther is a second page.
const std::string kPage = "123e4567-e89b-42d3-a456-426614174000";
const std::string kOther = "00000000-0000-4000-8000-000000000001";

// is_session_id takes only the hyphenated 36-character form, in either case; the refused list
// covers empty, unhyphenated, path-like text, a non-hex digit and one character too many.
TEST(SessionIds, OnlyTheUuidTextForm) {
    EXPECT_TRUE(qx::ai_bridge::is_session_id(kPage));
    EXPECT_TRUE(qx::ai_bridge::is_session_id("123E4567-E89B-42D3-A456-426614174000"));
    for (const char* bad :
         {"", "1226cfa631989b8e3060d9ad8e234c97", "../../etc/passwd",
          "123e4567-e89b-42d3-a456-42661417400g", "123e4567-e89b-42d3-a456-4266141740000"})
        EXPECT_FALSE(qx::ai_bridge::is_session_id(bad)) << bad;
}

TEST(SessionQueues, CommandsAreHandedOutOnceInOrder) {
    SessionQueues queues;
    // Enqueue fails for an id with no session; the poll on the next line creates one.
    EXPECT_FALSE(queues.enqueue(kPage, {{"command", "navigate"}})) << "no such page yet";
    EXPECT_TRUE(queues.take_commands(kPage).empty()); // the first poll starts the session
    ASSERT_TRUE(queues.enqueue(kPage, {{"command", "a"}}));
    ASSERT_TRUE(queues.enqueue(kPage, {{"command", "b"}}));
    const auto first = queues.take_commands(kPage);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["command"], "a");
    EXPECT_EQ(first[1]["command"], "b");
    // take_commands drains the queue, so the next poll gets nothing.
    EXPECT_TRUE(queues.take_commands(kPage).empty()) << "a command was handed out twice";
}

TEST(SessionQueues, FullQueueRefusesAndSilentSessionsExpire) {
    // Small limits: a single queued command fills the queue, and 60 seconds of silence expires the
    // session.
    SessionQueues queues({.expiry = 60s, .visible_within = 6s, .max_sessions = 2, .max_queued = 1});
    // report_activity alone creates the session here, so the enqueue after it succeeds without a
    // poll.
    queues.report_activity(kPage, "deploy", {{"id", "dash"}});
    EXPECT_TRUE(queues.enqueue(kPage, {{"command", "a"}}));
    EXPECT_FALSE(queues.enqueue(kPage, {{"command", "b"}}));
    EXPECT_EQ(queues.find(kPage)->route, "deploy");
    // Moving the clock past the 60 s expiry removes the session, after which enqueue refuses
    // again.
    queues.age_for_test(61s);
    EXPECT_FALSE(queues.find(kPage));
    EXPECT_FALSE(queues.enqueue(kPage, {{"command", "c"}}));
}

TEST(SessionQueues, TheVisibleSessionIsTheOneThatPolledLast) {
    SessionQueues queues;
    queues.report_activity(kPage, "solutions", nullptr);
    EXPECT_FALSE(queues.visible_session()) << "a page that never polled is hidden";
    // kOther polls 1 s after kPage and becomes the visible one; 7 s later neither counts as
    // visible, yet kPage is still found.
    queues.take_commands(kPage);
    queues.age_for_test(1s);
    queues.take_commands(kOther);
    EXPECT_EQ(queues.visible_session()->id, kOther);
    queues.age_for_test(7s); // both stopped polling: hidden or gone
    EXPECT_FALSE(queues.visible_session());
    EXPECT_TRUE(queues.find(kPage)) << "hidden is not expired";
}

} // namespace
