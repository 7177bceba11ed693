// The pool starts its threads with the jobs, never more than its size, and runs as many
// blocking jobs at once as it has threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "server/worker_pool.h"

namespace {

using namespace std::chrono_literals;

// Jobs that block until released, counting how many run at once and on which threads.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most_at_once = 0;
    int finished = 0;
    bool open = false;
    std::set<std::thread::id> threads;

    void job() {
        std::unique_lock lock(mutex);
        ++running;
        most_at_once = std::max(most_at_once, running);
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --running;
        ++finished;
        changed.notify_all();
    }
    template <typename Predicate> bool wait_until(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return predicate(*this); });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(WorkerPool, RunsAsManyBlockingJobsAtOnceAsItHasThreadsAndNoMore) {
    Gate gate;
    qx::server::WorkerPool pool(3);
    for (int i = 0; i < 5; ++i)
        pool.submit([&] { gate.job(); });
    EXPECT_TRUE(gate.wait_until([](Gate& g) { return g.running == 3; }));
    std::this_thread::sleep_for(50ms); // a fourth would have started by now
    gate.release();
    EXPECT_TRUE(gate.wait_until([](Gate& g) { return g.finished == 5; }));
    EXPECT_EQ(gate.most_at_once, 3);
    EXPECT_EQ(gate.threads.size(), 3u);
}

TEST(WorkerPool, JobsOneAfterAnotherReuseAnIdleThread) {
    Gate gate;
    gate.open = true;
    qx::server::WorkerPool pool(4);
    for (int i = 0; i < 20; ++i) {
        pool.submit([&] { gate.job(); });
        EXPECT_TRUE(gate.wait_until([i](Gate& g) { return g.finished == i + 1; }));
        std::this_thread::sleep_for(5ms); // time for the thread to be waiting again
    }
    // A thread that finished goes back to waiting and later jobs find it idle (a second
    // one only if the machine held the first back for the whole pause).
    EXPECT_LE(gate.threads.size(), 2u);
}

} // namespace
