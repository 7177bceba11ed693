/*
 * Runs each task on a new detached thread and logs any std::exception it throws, so the exception
 * does not escape the thread.
 */
#include "shell/tasks.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <thread>

namespace orvanta::shell {

void spawn_task(std::function<void()> task) {
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& error) {
            spdlog::error("Background task failed: {}", error.what());
        }
    }).detach();
}

} // namespace orvanta::shell
