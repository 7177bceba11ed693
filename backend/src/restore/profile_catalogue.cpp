/*
 * Builds the ordered list of profile directories and looks profiles up across them. profile_layers
 * puts the data directory first, then the updates directory, then the packaged one; each of the
 * last two comes from its environment variable when that is set and non-empty, else from beside
 * the configured solutions path. list walks every layer and keeps the first profile per id that
 * loads, so an earlier layer hides a later one; find stops at the first layer whose profile loads.
 * A profile that fails to load is logged and skipped, so the same id in a later layer can take its
 * place.
 */
#include "restore/profile_catalogue.h"

#include <map>

#include <spdlog/spdlog.h>

namespace qx::restore {
namespace fs = std::filesystem;

namespace {

// Accepts 1 to 64 characters of lower-case ASCII letters, digits, '_' and '-'. Because '.' and '/'
// are refused, an id joined to a layer path cannot name a parent or nested directory.
bool is_profile_id(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// Only ProfileError becomes a warning and an empty result; any other exception still propagates to
// the caller.
std::optional<RestoreProfile> load_logged(const fs::path& dir) {
    try {
        return load_profile(dir);
    } catch (const ProfileError& error) {
        spdlog::warn("Restore profile left out: {}", error.what());
        return std::nullopt;
    }
}

} // namespace

std::vector<fs::path> profile_layers(const app::Config& config,
                                     const app::Environment& environment) {
    std::vector<fs::path> layers{config.data_dir / "restore_profiles"};
    // An empty variable counts as unset; when it is unset and the config has no path either, that
    // layer is left out entirely.
    auto pick = [&](const char* variable, const std::optional<fs::path>& beside) {
        if (auto value = environment(variable); value && !value->empty())
            layers.emplace_back(*value);
        else if (beside)
            layers.push_back(beside->parent_path() / "restore_profiles");
    };
    // Calling updates before packaged is what gives updates precedence, since earlier layers win.
    pick("QX_RESTORE_PROFILES_UPDATES_DIR", config.solutions_updates_dir);
    pick("QX_RESTORE_PROFILES_DIR", config.solutions_dir);
    return layers;
}

std::vector<RestoreProfile> ProfileCatalogue::list() const {
    std::map<std::string, RestoreProfile> found;
    for (const auto& layer : m_layers) {
        std::error_code error;
        // A missing or unreadable layer is skipped; the error_code overloads report filesystem
        // failures instead of throwing.
        if (!fs::is_directory(layer, error)) continue;
        for (const auto& entry : fs::directory_iterator(layer, error)) {
            auto id = entry.path().filename().string();
            // An id already in `found` came from an earlier layer and hides this one. A profile
            // that failed to load left no entry, so a later layer may still supply that id.
            if (!is_profile_id(id) || found.contains(id) || !entry.is_directory(error)) continue;
            if (auto profile = load_logged(entry.path())) found.emplace(id, std::move(*profile));
        }
    }
    // std::map iterates in key order, which yields the list sorted by id.
    std::vector<RestoreProfile> list;
    for (auto& [id, profile] : found)
        list.push_back(std::move(profile));
    return list;
}

std::optional<RestoreProfile> ProfileCatalogue::find(const std::string& id) const {
    if (!is_profile_id(id)) return std::nullopt;
    for (const auto& layer : m_layers) {
        std::error_code error;
        if (!fs::is_directory(layer / id, error)) continue;
        // A broken profile in an earlier layer does not block a loadable one with the same id
        // further down.
        if (auto profile = load_logged(layer / id)) return profile;
    }
    return std::nullopt;
}

} // namespace qx::restore
