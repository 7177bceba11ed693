/*
 * Finds the Compose v2 plugin binary, from an environment variable or the fetch script's cache
 * path, and copies it into a DOCKER_CONFIG folder for the engine's clients.
 */
#include "support/compose_plugin.h"

#include <cstdlib>

namespace qx::testing {

namespace fs = std::filesystem;

std::optional<fs::path> compose_v2_plugin() {
    fs::path plugin;
    // A non-empty QX_COMPOSE_V2_PLUGIN is taken as the whole path; the cache suffix is only added
    // to the fallback.
    if (const char* given = std::getenv("QX_COMPOSE_V2_PLUGIN"); given && *given) {
        plugin = given;
    } else {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        if (cache && *cache)
            plugin = cache;
        else if (home && *home)
            plugin = fs::path(home) / ".cache";
        else
            return std::nullopt;
        // The version the fetch script pins.
        plugin /= "orvanta/compose-v2-2.26.1-4/docker-compose";
    }
    std::error_code error;
    // The error_code form returns false rather than throwing when the path is missing or cannot be
    // examined.
    if (!fs::is_regular_file(plugin, error)) return std::nullopt;
    return plugin;
}

void install_compose_plugin(const fs::path& plugin, const fs::path& config_dir) {
    const auto plugins = config_dir / "cli-plugins";
    fs::create_directories(plugins);
    // Read, write and execute for the owner; read and execute for everyone else (0755).
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(config_dir, readable);
    fs::permissions(plugins, readable);
    // overwrite_existing lets a second install into the same folder replace the earlier copy.
    fs::copy_file(plugin, plugins / "docker-compose", fs::copy_options::overwrite_existing);
    fs::permissions(plugins / "docker-compose", readable);
}

} // namespace qx::testing
