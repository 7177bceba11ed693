// Runs restores in the test process: the sample profiles copied to a temporary directory
// (so a test may spoil one), simulators announcing their ports in a private runtime
// directory, and helpers to wait for an operation's end.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "restore/operation_registry.h"
#include "restore/profile_catalogue.h"
#include "restore/restore_start.h"
#include "support/service_process.h"

namespace qx::testing {

inline std::filesystem::path sample_profiles_dir() {
    return std::filesystem::path(QX_TEST_FIXTURES_DIR) / ".." / ".." / ".." / "restore_profiles";
}

inline app::Config restore_config(const std::filesystem::path& data_dir) {
    app::Config config;
    config.data_dir = data_dir;
    return config;
}

class RestoreHarness {
public:
    RestoreHarness()
        : m_context(restore_config(m_data.path()), app::Context::OpenLater{}),
          m_catalogue({m_profiles.path()}) {
        std::filesystem::copy(sample_profiles_dir(), m_profiles.path(),
                              std::filesystem::copy_options::recursive);
        // Simulators started from now on announce their ports here only.
        setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    }

    const std::filesystem::path& profiles() const { return m_profiles.path(); }
    restore::OperationRegistry& registry() { return m_registry; }

    std::shared_ptr<restore::Operation> start(const nlohmann::json& body) {
        return restore::start_restore(body, m_catalogue, m_registry, m_context);
    }

    // The final status (a test failure when it still runs after `limit`).
    static nlohmann::json wait_end(const restore::Operation& operation,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (operation.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(operation.running()) << "the restore did not end";
        return operation.status();
    }

    static nlohmann::json wait_progress(const restore::Operation& operation, int percent) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (operation.status()["progress"].get<int>() < percent && operation.running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return operation.status();
    }

private:
    TempDir m_runtime;
    TempDir m_data;
    TempDir m_profiles;
    app::Context m_context;
    restore::ProfileCatalogue m_catalogue;
    restore::OperationRegistry m_registry;
};

inline std::string log_text(const nlohmann::json& status) {
    std::string text;
    for (const auto& entry : status["logs"])
        text += entry["message"].get<std::string>() + "\n";
    return text;
}

} // namespace qx::testing
