// Everything a route handler may reach: configuration, database, runtime switches and
// the shared services of the other areas. One instance lives for the whole process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/config.h"
#include "app/process_registry.h"
#include "store/database.h"

namespace qx::solutions {
class SolutionStore;
}
namespace qx::deploy {
class DeploymentEngine;
}

namespace qx::app {

// The LAN API-access switch. The listener control (set by the server) moves the listener
// between loopback and all addresses; handlers call `set_enabled`.
class ApiAccess {
public:
    explicit ApiAccess(bool enabled) : m_enabled(enabled) {}
    bool enabled() const noexcept { return m_enabled.load(); }
    // Switches now (call it on the main loop): the listener moves right after the current
    // answer has been sent.
    void set_enabled(bool enabled);
    // Called by the server when moving the listener failed and the old state remains.
    void report_actual(bool enabled) { m_enabled = enabled; }
    void set_listener_control(std::function<void(bool enabled)> apply) {
        m_apply = std::move(apply);
    }

private:
    std::atomic<bool> m_enabled;
    std::function<void(bool)> m_apply;
};

// Settings key of the content editor switch.
inline constexpr const char* editor_setting = "editor_enabled";

struct Context {
    // Opens the storage at once.
    explicit Context(Config configuration);
    // Only the configuration and the switches; `open` follows (the service answers its
    // health probe meanwhile, see main.cpp).
    struct OpenLater {};
    Context(Config configuration, OpenLater);
    // Creates the data directory, opens the database and reads the stored switches.
    void open();

    Config config;
    std::shared_ptr<store::Database> database;
    ApiAccess api_access;
    // Content editor mode: on when QX_EDITOR_ENABLED says so or the user switched it on.
    std::atomic<bool> editor_enabled{false};
    ProcessRegistry processes;
    // Filled by the solution area when it registers its routes.
    std::shared_ptr<solutions::SolutionStore> solutions;
    // Filled by the deployment area when it registers its routes.
    std::shared_ptr<deploy::DeploymentEngine> deployments;
};

} // namespace qx::app
