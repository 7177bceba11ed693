/*
 * Keeps a mutex-guarded map from resolved port path to holder text, shared through a shared_ptr by
 * the registry and by every Claim it hands out. claim inserts under the lock or throws PortBusy
 * naming the current holder. A Claim erases its entry when it is released, destroyed or assigned
 * over, and a moved-from Claim holds nothing. Because each Claim shares the table, its release
 * still works after the registry is gone.
 */
#include "serial/port_owners.h"

#include <filesystem>
#include <utility>

namespace qx::serial {

PortBusy::PortBusy(const std::string& port, const std::string& holder)
    : http::HttpError(409,
                      "Serial port " + port + " is in use by " + holder + "; close it there first"),
      m_holder(holder) {}

PortOwners::Claim::Claim(std::shared_ptr<Table> table, std::string key, std::string port)
    : m_table(std::move(table)), m_key(std::move(key)), m_port(std::move(port)) {}

PortOwners::Claim::Claim(Claim&& other) noexcept
    : m_table(std::move(other.m_table)), m_key(std::move(other.m_key)),
      m_port(std::move(other.m_port)) {}

PortOwners::Claim& PortOwners::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // The current hold, if any, is given up before the other's is taken, so assigning over a
        // Claim frees its port.
        release();
        m_table = std::move(other.m_table);
        m_key = std::move(other.m_key);
        m_port = std::move(other.m_port);
    }
    return *this;
}

void PortOwners::Claim::release() noexcept {
    if (!m_table) return;
    {
        std::lock_guard lock(m_table->mutex);
        m_table->holders.erase(m_key);
    }
    // A null table pointer marks the claim as released, so a second release or the destructor does
    // nothing.
    m_table.reset();
}

std::string PortOwners::key_of(const std::string& port) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(port, error);
    // A path that cannot be resolved, such as a missing device, is keyed as given.
    return error ? port : resolved.string();
}

PortOwners::Claim PortOwners::claim(const std::string& port, const std::string& holder) {
    auto key = key_of(port);
    std::lock_guard lock(m_table->mutex);
    // try_emplace leaves an existing entry untouched on a duplicate key, so the refusal names
    // whoever already holds the port.
    auto [it, inserted] = m_table->holders.try_emplace(key, holder);
    if (!inserted) throw PortBusy(port, it->second);
    // The claim keeps the given path for display but releases its entry by the resolved key.
    return Claim(m_table, key, port);
}

std::optional<std::string> PortOwners::holder_of(const std::string& port) const {
    auto key = key_of(port);
    std::lock_guard lock(m_table->mutex);
    auto it = m_table->holders.find(key);
    if (it == m_table->holders.end()) return std::nullopt;
    return it->second;
}

std::vector<PortOwners::Holding> PortOwners::holdings() const {
    std::lock_guard lock(m_table->mutex);
    std::vector<Holding> list;
    for (const auto& [port, holder] : m_table->holders)
        list.push_back({port, holder});
    return list;
}

PortOwners& service_port_owners() {
    static PortOwners owners;
    return owners;
}

} // namespace qx::serial
