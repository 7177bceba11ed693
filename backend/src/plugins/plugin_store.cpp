/*
 * Installs, lists and removes zip-packaged plugins and keeps their settings. An install extracts
 * into a hidden ".staging-" directory and checks plugin.json against the package's own file list.
 * It then records the plugin as disabled in the "plugins" value, and only after that renames the
 * directory into place. Dot-named directories under the root are transient, and the constructor
 * deletes them. Ordinary settings live under "plugin_settings.{id}", and password settings live in
 * the secret store as "plugin.{id}.{key}".
 */
#include "plugins/plugin_store.h"

#include <fstream>
#include <set>
#include <sstream>

#include "archive/safe_zip.h"
#include "deploy/records.h"
#include "plugins/manifest.h"
#include "security/safe_path.h"
#include "store/scratch_dir.h"
#include "store/secret_fields.h"
#include "store/settings.h"

namespace qx::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kStateKey = "plugins";
// 256 KiB, compared with the size the zip entry declares before plugin.json is read into memory.
constexpr std::size_t kMaxManifestBytes = 256u << 10;

std::string settings_key(const std::string& id) {
    return "plugin_settings." + id;
}
std::string secret_name(const std::string& id, const std::string& key) {
    return "plugin." + id + "." + key;
}

std::string read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string joined(const std::vector<std::string>& segments, std::size_t from) {
    std::string path;
    for (std::size_t i = from; i < segments.size(); ++i)
        path += (path.empty() ? "" : "/") + segments[i];
    return path;
}

// How many leading segments to drop: 0 when plugin.json is at the root, 1 when the whole
// package sits in one folder that holds it (a zipped folder).
std::size_t package_depth(const std::vector<archive::ZipEntry>& entries) {
    // Entries "p/plugin.json" and "p/frontend/index.js" give tops {"p"} and depth 1. Adding a
    // top-level "README" makes two tops, and the package is refused. A plugin.json at the root
    // wins regardless of what sits beside it.
    std::set<std::string> tops;
    bool at_root = false, in_folder = false;
    for (const auto& entry : entries) {
        tops.insert(entry.segments.front());
        if (entry.directory) continue;
        if (entry.segments.size() == 1 && entry.name == kManifestFile) at_root = true;
        if (entry.segments.size() == 2 && entry.segments[1] == kManifestFile) in_folder = true;
    }
    if (at_root) return 0;
    if (in_folder && tops.size() == 1) return 1;
    throw ManifestRefused("The package has no plugin.json at its top level");
}

bool is_scalar(const json& value) {
    return value.is_string() || value.is_boolean() || value.is_number() || value.is_null();
}

} // namespace

PluginStore::PluginStore(fs::path root, std::shared_ptr<store::Database> database,
                         std::shared_ptr<store::SecretStore> secrets, PackageLimits limits)
    : m_root(std::move(root)), m_database(std::move(database)), m_secrets(std::move(secrets)),
      m_limits(limits) {
    // What an install or removal cut short (a crash, a kill) left beside the plugins.
    std::vector<fs::path> leftovers;
    // Paths are gathered first and deleted after the loop, so the directory is not changed while
    // it is being iterated. An error, such as a root that does not exist yet, just ends the scan.
    std::error_code error;
    for (fs::directory_iterator it(m_root, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(".")) leftovers.push_back(it->path());
    for (const auto& path : leftovers)
        store::remove_quietly(path);
}

json PluginStore::states() {
    auto value = store::Settings(*m_database).get(kStateKey);
    return value && value->is_object() ? *value : json::object();
}

json PluginStore::state(const std::string& id) {
    auto all = states();
    if (!is_valid_plugin_id(id) || !all.contains(id)) throw PluginNotFound(id);
    return all[id];
}

json PluginStore::manifest(const std::string& id) const {
    // A missing plugin.json reads as an empty string, fails to parse and yields null. list skips a
    // null manifest, and password_keys finds no keys in it.
    auto value = json::parse(read_file(m_root / id / kManifestFile), nullptr, false);
    return value.is_object() ? value : json();
}

json PluginStore::list() {
    json answer = json::array();
    const auto all = states();
    // nlohmann::json objects keep their keys sorted, which orders the list by id. Each entry is
    // the manifest file from disk.
    for (const auto& [id, state] : all.items()) {
        auto entry = manifest(id);
        if (entry.is_null()) continue; // its files are gone: nothing to load
        entry["enabled"] = state.value("enabled", false);
        answer.push_back(std::move(entry));
    }
    return answer;
}

void PluginStore::unpack(const FileWindow& package, const fs::path& staging, json& manifest) {
    const archive::SafeZip zip(package);
    const auto entries =
        zip.entries({m_limits.max_entries, m_limits.max_entry_bytes, m_limits.max_total_bytes});
    const auto depth = package_depth(entries);
    std::set<std::string> files;
    const archive::ZipEntry* manifest_entry = nullptr;
    // The first pass only collects paths relative to the plugin root and finds plugin.json, so the
    // manifest and every file it names are checked before anything is written.
    for (const auto& entry : entries) {
        if (entry.directory || entry.segments.size() <= depth) continue;
        auto path = joined(entry.segments, depth);
        if (path == kManifestFile) manifest_entry = &entry;
        files.insert(std::move(path));
    }
    if (!manifest_entry) throw ManifestRefused("The package has no plugin.json");
    if (manifest_entry->size > kMaxManifestBytes) throw ManifestRefused("plugin.json is too large");
    std::string text;
    zip.read(*manifest_entry, [&](std::string_view chunk) { text.append(chunk); });
    manifest = parse_manifest(text, [&](const std::string& path) { return files.contains(path); });

    for (const auto& entry : entries) {
        if (entry.directory || entry.segments.size() <= depth) continue;
        // The same leading folder is stripped here, so "p/frontend/index.js" is extracted as
        // "frontend/index.js" at the staging root.
        auto inside = entry;
        inside.segments.erase(inside.segments.begin(),
                              inside.segments.begin() + static_cast<std::ptrdiff_t>(depth));
        zip.extract(inside, staging);
    }
}

// Swaps the new files in; the old ones, if any, go only once the new ones are in place.
void PluginStore::put_in_place(const std::string& id, const fs::path& staging) {
    const auto target = m_root / id;
    std::optional<store::ScratchDir> old;
    // symlink_status makes any existing entry count, even a dangling symlink. The old directory is
    // moved to a hidden scratch name instead of being deleted.
    if (fs::exists(fs::symlink_status(target))) {
        old.emplace(m_root / (".old-" + store::random_token(6)));
        fs::rename(target, old->path());
    }
    try {
        fs::rename(staging, target);
    } catch (...) {
        // If the new files cannot be moved in, the old ones go back under the id and the scratch
        // handle is released so they are kept. The error is then rethrown.
        if (old) {
            fs::rename(old->path(), target);
            old->release();
        }
        throw;
    }
}

std::string PluginStore::install(const FileWindow& package) {
    fs::create_directories(m_root);
    // Unpacking and checking run outside the lock, in a hidden directory the constructor would
    // clear after a crash. A refused package leaves the stored state untouched.
    auto staging = store::make_scratch_dir(m_root, ".staging-");
    json manifest;
    unpack(package, staging.path(), manifest);
    const auto id = manifest["id"].get<std::string>();

    std::lock_guard lock(m_install_mutex);
    // Disabled before the new files arrive: new code never runs without the user's say.
    m_database->transaction([&] {
        auto all = states();
        // A reinstall resets enabled to false and records the new version. Settings and secrets
        // stay as they were.
        all[id] = {{"enabled", false},
                   {"version", manifest["version"]},
                   {"installed_at", deploy::utc_now()}};
        store::Settings(*m_database).set(kStateKey, all);
    });
    put_in_place(id, staging.path());
    staging.release();
    return id;
}

void PluginStore::set_enabled(const std::string& id, bool enabled) {
    m_database->transaction([&] {
        auto all = states();
        if (!is_valid_plugin_id(id) || !all.contains(id)) throw PluginNotFound(id);
        all[id]["enabled"] = enabled;
        store::Settings(*m_database).set(kStateKey, all);
    });
}

void PluginStore::remove(const std::string& id) {
    std::lock_guard lock(m_install_mutex);
    json manifest_now;
    m_database->transaction([&] {
        auto all = states();
        if (!is_valid_plugin_id(id) || !all.contains(id)) throw PluginNotFound(id);
        // The manifest is read while its files still exist, because its password keys say which
        // secrets to delete once the state is committed.
        manifest_now = manifest(id);
        all.erase(id);
        store::Settings settings(*m_database);
        settings.set(kStateKey, all);
        m_database->exec("DELETE FROM settings WHERE key = ?", {settings_key(id)});
    });
    for (const auto& key : password_keys(manifest_now))
        m_secrets->remove(secret_name(id, key));
    // Renamed first so that a half-removed plugin never looks installed.
    const auto doomed = m_root / (".removed-" + store::random_token(6));
    std::error_code error;
    // The state is already gone, so a failed rename is ignored. A removal cut short after the
    // rename leaves a ".removed-" directory, which the constructor clears.
    fs::rename(m_root / id, doomed, error);
    if (!error) store::remove_quietly(doomed);
}

json PluginStore::settings(const std::string& id, bool reveal) {
    state(id);
    auto values = store::Settings(*m_database).get(settings_key(id)).value_or(json::object());
    if (!values.is_object()) values = json::object();
    // Password keys never come from the database copy. Each one is dropped and put back, as the
    // secret or kSecretMask, only when a secret is stored.
    for (const auto& key : password_keys(manifest(id))) {
        values.erase(key);
        if (auto secret = m_secrets->get(secret_name(id, key)))
            values[key] = reveal ? *secret : std::string(store::kSecretMask);
    }
    return values;
}

json PluginStore::update_settings(const std::string& id, const json& values, bool reveal) {
    state(id);
    if (!values.is_object()) throw std::invalid_argument("The settings must be a JSON object");
    for (const auto& [key, value] : values.items())
        if (!is_scalar(value))
            throw std::invalid_argument("The setting \"" + key + "\" must be a plain value");
    auto stored = values;
    for (const auto& key : password_keys(manifest(id))) {
        auto it = stored.find(key);
        if (it == stored.end()) continue;
        const auto name = secret_name(id, key);
        // For each password key present: the mask keeps the secret, and null or "" deletes it.
        // Anything else is stored as text, with non-strings passed through dump, so 1234 becomes
        // "1234".
        if (it->is_string() && *it == store::kSecretMask) {
            // unchanged
        } else if (it->is_null() ||
                   (it->is_string() && it->get_ref<const std::string&>().empty())) {
            m_secrets->remove(name);
        } else {
            m_secrets->set(name, it->is_string() ? it->get<std::string>() : it->dump());
        }
        stored.erase(it);
    }
    // This replaces the old object whole. Ordinary keys left out of `values` are dropped, while
    // password keys left out keep their secrets.
    store::Settings(*m_database).set(settings_key(id), stored);
    return settings(id, reveal);
}

std::optional<fs::path> PluginStore::asset(const std::string& id, std::string_view relative) {
    if (!is_valid_plugin_id(id)) return std::nullopt;
    // The id is checked first so it cannot add path segments. The path must resolve inside the
    // plugin's directory and name a regular file, and the error_code overload turns a stat failure
    // into nullopt.
    auto resolved = security::resolve_inside(m_root / id, relative);
    if (resolved.check != security::PathCheck::inside) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(resolved.path, error)) return std::nullopt;
    return resolved.path;
}

} // namespace qx::plugins
