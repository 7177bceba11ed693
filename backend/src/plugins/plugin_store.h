// Installed plugins: each one's files unpacked under `{data_dir}/plugins/{id}/` (its
// manifest is the `plugin.json` there), whether it is enabled and its settings in the
// database, and its "password" settings in the secret store.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/file_window.h"
#include "store/database.h"
#include "store/secret_store.h"

namespace qx::plugins {

class PluginNotFound : public std::runtime_error {
public:
    explicit PluginNotFound(const std::string& id) : std::runtime_error("No plugin '" + id + "'") {}
};

// Package limits: a plugin is a web front end, not a data set.
struct PackageLimits {
    std::size_t max_entries = 2000;
    std::uint64_t max_entry_bytes = 20ull << 20;
    std::uint64_t max_total_bytes = 50ull << 20;
};

class PluginStore {
public:
    // Clears what interrupted installs and removals left under `root`.
    PluginStore(std::filesystem::path root, std::shared_ptr<store::Database> database,
                std::shared_ptr<store::SecretStore> secrets, PackageLimits limits = {});

    // Every installed plugin's manifest with `enabled`, ordered by id.
    nlohmann::json list();

    // Checks and unpacks a zip package; a plugin of the same id is replaced. The plugin
    // starts disabled (new code runs only once the user has seen who it comes from).
    // Answers the id. Throws archive::ZipRefused or ManifestRefused for a bad package.
    std::string install(const FileWindow& package);

    void set_enabled(const std::string& id, bool enabled);
    // Its files, state, settings and secrets.
    void remove(const std::string& id);

    // The stored settings; "password" fields only as a mask unless `reveal`.
    nlohmann::json settings(const std::string& id, bool reveal);
    // Replaces the settings with `values` (an object of plain values); a masked
    // "password" field keeps its stored value, an empty one removes it.
    nlohmann::json update_settings(const std::string& id, const nlohmann::json& values,
                                   bool reveal);

    // A file of the plugin, or nullopt when `relative` names none inside it.
    std::optional<std::filesystem::path> asset(const std::string& id, std::string_view relative);

private:
    nlohmann::json manifest(const std::string& id) const;
    nlohmann::json states();
    nlohmann::json state(const std::string& id);
    void unpack(const FileWindow& package, const std::filesystem::path& staging,
                nlohmann::json& manifest);
    void put_in_place(const std::string& id, const std::filesystem::path& staging);

    std::filesystem::path m_root;
    std::shared_ptr<store::Database> m_database;
    std::shared_ptr<store::SecretStore> m_secrets;
    PackageLimits m_limits;
    std::mutex m_install_mutex; // one install at a time moves directories
};

} // namespace qx::plugins
