// The restores of this service. Each runs on its own thread; a port or a host is the target
// of one restore at a time (a second start is refused with 409 while the first runs).
// Finished operations stay readable (the newest 50). The registry's end stops and joins
// every restore thread, so nothing outlives the service.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "restore/operation.h"

namespace qx::restore {

class OperationRegistry {
    struct Shared {
        std::mutex mutex;
        std::set<std::string> targets;
    };

public:
    // Holds targets ("port:/dev/ttyACM0", "host:192.168.42.1") until destroyed; move-only.
    class Reservation {
    public:
        Reservation(std::shared_ptr<Shared> shared, std::vector<std::string> targets)
            : m_shared(std::move(shared)), m_targets(std::move(targets)) {}
        Reservation(Reservation&&) noexcept = default;
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

    private:
        std::shared_ptr<Shared> m_shared;
        std::vector<std::string> m_targets;
    };

    // Whatever `work` captures (ports, sessions, the reservation) is released before the
    // operation reports its end. `work` throws to fail the operation.
    using Work = std::function<std::string(Operation&, std::stop_token)>;

    OperationRegistry() = default;
    ~OperationRegistry();
    OperationRegistry(const OperationRegistry&) = delete;
    OperationRegistry& operator=(const OperationRegistry&) = delete;

    // Throws http::HttpError 409 naming the target already in use.
    Reservation reserve(std::vector<std::string> targets);
    std::shared_ptr<Operation> start(const std::string& device_type,
                                     std::vector<std::string> secrets, Work work);
    std::shared_ptr<Operation> find(const std::string& id) const;

private:
    struct Entry {
        std::shared_ptr<Operation> operation;
        std::jthread thread;
    };
    void prune();

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::vector<std::string> m_order;
};

} // namespace qx::restore
