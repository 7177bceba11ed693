// Up to a fixed number of threads that run blocking handlers, so the main loop keeps
// answering. Threads start with the first jobs that find none idle, not with the pool:
// the service's first answer does not wait for them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::server {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    // Drops jobs not yet started, waits for the running ones, joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);

private:
    void run();

    const std::size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace qx::server
