// Who holds which serial port. A port has one user at a time (a wizard terminal, a camera
// session, a face database, a restore); a second claimant is refused with 409 and told who
// holds it. Ports are keyed by their resolved path, so a /dev/serial/by-id link and the
// device it names are one port. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/http.h"

namespace qx::serial {

// The refusal of a claim on a held port: HTTP 409 whose detail names the holder.
class PortBusy : public http::HttpError {
public:
    PortBusy(const std::string& port, const std::string& holder);
    const std::string& holder() const noexcept { return m_holder; }

private:
    std::string m_holder;
};

class PortOwners {
    struct Table {
        std::mutex mutex;
        std::map<std::string, std::string> holders; // resolved path -> holder description
    };

public:
    // Holds a port until it is destroyed (or released); move-only.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { release(); }

        void release() noexcept;
        bool held() const noexcept { return static_cast<bool>(m_table); }
        // The path as the claimant gave it.
        const std::string& port() const noexcept { return m_port; }

    private:
        friend class PortOwners;
        Claim(std::shared_ptr<Table> table, std::string key, std::string port);

        std::shared_ptr<Table> m_table;
        std::string m_key;
        std::string m_port;
    };

    struct Holding {
        std::string port; // resolved path
        std::string holder;
    };

    // Throws PortBusy when someone else holds the port. `holder` is shown to the next
    // claimant, e.g. "the serial wizard (session 3)".
    Claim claim(const std::string& port, const std::string& holder);
    std::optional<std::string> holder_of(const std::string& port) const;
    std::vector<Holding> holdings() const;

    // The key a port is held under: its resolved path when it exists, else as given.
    static std::string key_of(const std::string& port);

private:
    std::shared_ptr<Table> m_table = std::make_shared<Table>();
};

using PortClaim = PortOwners::Claim;

// The one registry of this service: every session that opens a port claims it here.
PortOwners& service_port_owners();

} // namespace qx::serial
