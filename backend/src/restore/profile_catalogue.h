// The restore profiles this service offers, layered like the solutions: the data
// directory's own profiles over content updates over the packaged ones; the first layer
// that has an id wins. Packaged: $QX_RESTORE_PROFILES_DIR, else restore_profiles beside
// the packaged solutions; updates: $QX_RESTORE_PROFILES_UPDATES_DIR, else restore_profiles
// beside the solution updates. A broken profile is left out (and logged), never served.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "app/config.h"
#include "restore/profile.h"

namespace qx::restore {

std::vector<std::filesystem::path> profile_layers(const app::Config& config,
                                                  const app::Environment& environment);

class ProfileCatalogue {
public:
    explicit ProfileCatalogue(std::vector<std::filesystem::path> layers)
        : m_layers(std::move(layers)) {}
    // Sorted by id.
    std::vector<RestoreProfile> list() const;
    std::optional<RestoreProfile> find(const std::string& id) const;

private:
    std::vector<std::filesystem::path> m_layers;
};

} // namespace qx::restore
