/*
 * Runs restores and guards their targets. reserve checks and fills a target set that is shared
 * with every Reservation through a shared_ptr, so a Reservation can release its targets even after
 * the registry is gone. start stores each Operation and its jthread in m_entries and appends the
 * id to m_order, which prune walks from oldest to newest.
 */
#include "restore/operation_registry.h"

#include <random>

#include "server/http.h"

namespace qx::restore {
namespace {

constexpr std::size_t kKeptOperations = 50;

std::string new_operation_id() {
    // Created once; the lock serializes use of the generator across concurrent starts.
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    // The id is "restore-" followed by 16 hex digits of a 64-bit draw.
    return std::string("restore-") + text;
}

} // namespace

OperationRegistry::Reservation::~Reservation() {
    // A moved-from Reservation has no shared state and releases nothing.
    if (!m_shared) return;
    std::lock_guard lock(m_shared->mutex);
    for (const auto& target : m_targets)
        m_shared->targets.erase(target);
}

OperationRegistry::~OperationRegistry() {
    std::lock_guard lock(m_mutex);
    // Stop is requested from every thread before the first join, so they wind down together rather
    // than one after another.
    for (auto& [id, entry] : m_entries)
        entry.thread.request_stop();
    for (auto& [id, entry] : m_entries)
        if (entry.thread.joinable()) entry.thread.join();
}

OperationRegistry::Reservation OperationRegistry::reserve(std::vector<std::string> targets) {
    std::lock_guard lock(m_shared->mutex);
    // All targets are checked before any is inserted, so a refused request reserves nothing. The
    // message drops the prefix up to the colon, so "port:/dev/ttyACM0" shows as /dev/ttyACM0; a
    // target without a colon is shown whole.
    for (const auto& target : targets)
        if (m_shared->targets.contains(target))
            throw http::HttpError(409, "A restore is already running on " +
                                           target.substr(target.find(':') + 1));
    for (const auto& target : targets)
        m_shared->targets.insert(target);
    return Reservation(m_shared, std::move(targets));
}

std::shared_ptr<Operation> OperationRegistry::start(const std::string& device_type,
                                                    std::vector<std::string> secrets, Work work) {
    auto operation =
        std::make_shared<Operation>(new_operation_id(), device_type, std::move(secrets));
    std::lock_guard lock(m_mutex);
    // Pruning before the insert keeps the count near kKeptOperations.
    prune();
    auto& entry = m_entries[operation->id()];
    entry.operation = operation;
    m_order.push_back(operation->id());
    entry.thread = std::jthread([operation, work = std::move(work)](std::stop_token stop) mutable {
        std::string outcome;
        std::string error;
        try {
            outcome = work(*operation, stop);
        } catch (const std::exception& failure) {
            // The text of any std::exception becomes the failure message; an empty what() gets a
            // fixed text.
            error = failure.what();
            if (error.empty()) error = "The restore failed";
        }
        work = nullptr; // ports, sessions and the reservation go before the end is reported
        if (error.empty())
            operation->complete(outcome);
        else
            operation->fail(error);
    });
    return operation;
}

std::shared_ptr<Operation> OperationRegistry::find(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(id);
    // Returns nullptr for an unknown or pruned id.
    return found == m_entries.end() ? nullptr : found->second.operation;
}

void OperationRegistry::prune() {
    // Removes the oldest finished operations until fewer than 50 remain. When every kept operation
    // is still running it stops, so the registry can hold more than 50.
    while (m_order.size() >= kKeptOperations) {
        auto oldest = std::find_if(m_order.begin(), m_order.end(), [this](const std::string& id) {
            return !m_entries.at(id).operation->running();
        });
        if (oldest == m_order.end()) return;
        // Erasing the entry destroys its jthread, which joins it.
        m_entries.erase(*oldest); // its thread has ended: joining is immediate
        m_order.erase(oldest);
    }
}

} // namespace qx::restore
