// Where secrets (API keys, tokens, passwords of settings) are kept: the desktop's secret
// service (libsecret) when one answers on the session bus, else a file in the data
// directory that only the user can read. Never in the database, never in answers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qx::store {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> get(const std::string& name) = 0;
    virtual void set(const std::string& name, const std::string& value) = 0;
    virtual void remove(const std::string& name) = 0;
    // "secret service" or "file", for the log.
    virtual std::string kind() const = 0;
};

// The secret service when `DBUS_SESSION_BUS_ADDRESS` is set and a service answers there,
// else the file `{data_dir}/secrets.json` (mode 0600). Throws std::runtime_error when a
// secret cannot be stored.
std::unique_ptr<SecretStore> open_secret_store(const std::filesystem::path& data_dir);

// The file store alone (tests, and machines without a secret service).
std::unique_ptr<SecretStore> open_secret_file(const std::filesystem::path& file);

} // namespace qx::store
