// When the quiet handler runs: after requests pause, once per pause, and never sooner than
// the least interval after the last call. Times are lower bounds only; the loop runs until
// each expected call has happened.
#include <gtest/gtest.h>

#include <glib.h>

#include <vector>

#include "server/quiet_watch.h"

namespace {

using namespace std::chrono_literals;
using qx::server::QuietWatch;
using Clock = QuietWatch::Clock;

// Runs the default main context until `done` or five seconds have passed.
template <typename Done> void run_until(Done done) {
    auto deadline = Clock::now() + 5s;
    while (!done() && Clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
}

void run_for(std::chrono::milliseconds span) {
    auto end = Clock::now() + span;
    run_until([&] { return Clock::now() >= end; });
}

TEST(QuietWatch, CallsOncePerPauseAfterTheLastRequestAndNotSoonerThanTheInterval) {
    std::vector<Clock::time_point> calls;
    auto began = Clock::now();
    QuietWatch watch(40ms, 300ms, [&] { calls.push_back(Clock::now()); });

    // Requests keep coming for a while: no call until they pause.
    Clock::time_point last_request;
    for (int i = 0; i < 10; ++i) {
        run_for(10ms);
        watch.activity();
        last_request = Clock::now();
    }
    run_until([&] { return calls.size() == 1; });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GE(calls[0] - began, 100ms);
    EXPECT_GE(calls[0] - last_request, 40ms);

    // Without requests there is nothing more to do.
    run_for(100ms);
    EXPECT_EQ(calls.size(), 1u);

    // A request soon after: its pause is served once the interval has passed.
    watch.activity();
    run_until([&] { return calls.size() == 2; });
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_GE(calls[1] - calls[0], 300ms);
}

} // namespace
