#include "store/secret_store.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "common/lazy_library.h"
#include "store/atomic_file.h"

namespace qx::store {
namespace {

namespace fs = std::filesystem;

// One lock per file for every SecretFile of the process (the AI settings and the plugins
// each hold one): a change reads, edits and rewrites the whole file.
std::mutex& lock_for(const fs::path& file) {
    static std::mutex guard;
    static std::map<fs::path, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& slot = locks[file.lexically_normal()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// A JSON object of names and values in a file that only the user can read or write.
class SecretFile : public SecretStore {
public:
    explicit SecretFile(fs::path file) : m_file(std::move(file)), m_mutex(lock_for(m_file)) {
        // An older or hand-made file may have been readable by others.
        std::error_code ignored;
        if (fs::exists(m_file, ignored)) ::chmod(m_file.c_str(), 0600);
    }

    std::optional<std::string> get(const std::string& name) override {
        std::lock_guard lock(m_mutex);
        const auto values = read();
        const auto found = values.find(name);
        if (found == values.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    void set(const std::string& name, const std::string& value) override {
        std::lock_guard lock(m_mutex);
        auto values = read();
        values[name] = value;
        write_file_atomic(m_file, values.dump(), 0600);
    }
    void remove(const std::string& name) override {
        std::lock_guard lock(m_mutex);
        auto values = read();
        if (values.erase(name) > 0) write_file_atomic(m_file, values.dump(), 0600);
    }
    std::string kind() const override { return "file"; }

private:
    nlohmann::json read() const {
        std::error_code error;
        if (!fs::exists(m_file, error)) return nlohmann::json::object();
        std::FILE* stream = std::fopen(m_file.c_str(), "rb");
        if (!stream) throw std::runtime_error("cannot read " + m_file.string());
        std::string text;
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0;)
            text.append(chunk, got);
        std::fclose(stream);
        auto values = nlohmann::json::parse(text, nullptr, false);
        return values.is_object() ? values : nlohmann::json::object();
    }

    fs::path m_file;
    std::mutex& m_mutex;
};

const SecretSchema* schema() {
    static const SecretSchema value = {
        "quorvex.Setting",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &value;
}

// libsecret's functions, loaded when secrets are first needed rather than at every start.
struct SecretApi {
    decltype(&secret_password_lookup_sync) lookup;
    decltype(&secret_password_store_sync) store;
    decltype(&secret_password_clear_sync) clear;
    decltype(&secret_password_free) free;
    decltype(&secret_service_get_sync) service;
};

// Null when libsecret cannot be loaded (secrets then go to the file).
const SecretApi* secret_api() {
    static common::LazyLibrary library("libsecret-1.so.0");
    static const std::optional<SecretApi> api = []() -> std::optional<SecretApi> {
        try {
            return SecretApi{
                library.function<decltype(secret_password_lookup_sync)>(
                    "secret_password_lookup_sync"),
                library.function<decltype(secret_password_store_sync)>(
                    "secret_password_store_sync"),
                library.function<decltype(secret_password_clear_sync)>(
                    "secret_password_clear_sync"),
                library.function<decltype(secret_password_free)>("secret_password_free"),
                library.function<decltype(secret_service_get_sync)>("secret_service_get_sync")};
        } catch (const std::runtime_error& error) {
            spdlog::warn("no secret service support: {}", error.what());
            return std::nullopt;
        }
    }();
    return api ? &*api : nullptr;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    [[noreturn]] void raise(const std::string& what) const {
        throw std::runtime_error(what + ": " + (error ? error->message : "unknown error"));
    }
};

// The desktop's secret service (GNOME Keyring, KWallet and others speak the same protocol).
class DesktopKeyring : public SecretStore {
public:
    explicit DesktopKeyring(const SecretApi& api) : m_api(api) {}

    std::optional<std::string> get(const std::string& name) override {
        ErrorHolder failure;
        gchar* value =
            m_api.lookup(schema(), nullptr, &failure.error, "name", name.c_str(), nullptr);
        if (failure.error) failure.raise("the secret service did not answer");
        if (!value) return std::nullopt;
        std::string text = value;
        m_api.free(value);
        return text;
    }
    void set(const std::string& name, const std::string& value) override {
        ErrorHolder failure;
        const auto label = "quorvex: " + name;
        if (!m_api.store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                         &failure.error, "name", name.c_str(), nullptr))
            failure.raise("the secret service did not store the secret");
    }
    void remove(const std::string& name) override {
        ErrorHolder failure;
        m_api.clear(schema(), nullptr, &failure.error, "name", name.c_str(), nullptr);
        if (failure.error) failure.raise("the secret service did not remove the secret");
    }
    std::string kind() const override { return "secret service"; }

    // True when a secret service runs on the session bus (no bus is ever started here).
    static bool available() {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) return false;
        const SecretApi* api = secret_api();
        if (!api) return false;
        ErrorHolder failure;
        auto* proxy = api->service(SECRET_SERVICE_NONE, nullptr, &failure.error);
        if (!proxy) return false;
        g_object_unref(proxy);
        // A lookup proves the service is really there (activation can fail behind the proxy).
        gchar* probe =
            api->lookup(schema(), nullptr, &failure.error, "name", "quorvex-probe", nullptr);
        if (probe) api->free(probe);
        return failure.error == nullptr;
    }

private:
    const SecretApi& m_api;
};

// Chooses where secrets go at first use: finding the secret service takes D-Bus round
// trips that the service's start must not wait for.
class FirstUse : public SecretStore {
public:
    explicit FirstUse(fs::path data_dir) : m_data_dir(std::move(data_dir)) {}
    std::optional<std::string> get(const std::string& name) override { return store().get(name); }
    void set(const std::string& name, const std::string& value) override {
        store().set(name, value);
    }
    void remove(const std::string& name) override { store().remove(name); }
    std::string kind() const override { return store().kind(); }

private:
    SecretStore& store() const {
        std::call_once(m_once, [this] {
            if (DesktopKeyring::available())
                m_store = std::make_unique<DesktopKeyring>(*secret_api());
            else
                m_store = open_secret_file(m_data_dir / "secrets.json");
            spdlog::info("secrets are kept in the {}", m_store->kind());
        });
        return *m_store;
    }

    fs::path m_data_dir;
    mutable std::once_flag m_once;
    mutable std::unique_ptr<SecretStore> m_store;
};

} // namespace

std::unique_ptr<SecretStore> open_secret_file(const fs::path& file) {
    return std::make_unique<SecretFile>(file);
}

std::unique_ptr<SecretStore> open_secret_store(const fs::path& data_dir) {
    return std::make_unique<FirstUse>(data_dir);
}

} // namespace qx::store
