// The service's opening work (storage, routes) on a thread of its own, so that the server
// can listen and answer its health probe meanwhile; the outcome is reported on the main
// loop. Destroying it waits for the work and drops a report not yet delivered.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qx::app {

class BackgroundOpen {
public:
    // `done` gets nothing on success, else the reason the work failed.
    using Done = std::function<void(std::optional<std::string> failure)>;

    BackgroundOpen(std::function<void()> work, Done done);
    ~BackgroundOpen();
    BackgroundOpen(const BackgroundOpen&) = delete;
    BackgroundOpen& operator=(const BackgroundOpen&) = delete;

private:
    struct Report;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::jthread m_thread;
};

} // namespace qx::app
