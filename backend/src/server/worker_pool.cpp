/*
 * Serves a mutex-guarded job queue with threads started on demand. submit starts a thread only
 * while queued jobs outnumber idle threads and the cap allows, otherwise it wakes one idle thread.
 * A thread counts itself idle while it waits, and it exits once stopping leaves the queue empty.
 */
#include "server/worker_pool.h"

namespace qx::server {

// A request for zero threads still gets one.
WorkerPool::WorkerPool(std::size_t threads) : m_most(threads == 0 ? 1 : threads) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wakeup.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Jobs already waiting each have an idle thread coming for them or none at all.
        if (m_idle < m_jobs.size() && m_threads.size() < m_most) {
            // The new thread takes a job by itself, so no notify is needed.
            m_threads.emplace_back([this] { run(); });
            return;
        }
    }
    m_wakeup.notify_one();
}

void WorkerPool::run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_idle;
        m_wakeup.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        // The queue can be empty here only when stopping, because the destructor cleared it.
        if (m_jobs.empty()) return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace qx::server
