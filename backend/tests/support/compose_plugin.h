// Compose v2 for the engine tests: the plugin binary scripts/fetch-compose-v2.sh unpacked
// from Debian 13's package into the user's cache (never installed on the machine).
#pragma once

#include <filesystem>
#include <optional>

namespace qx::testing {

// The plugin ($QX_COMPOSE_V2_PLUGIN, else the fetch script's cache file), or nothing when
// it has not been fetched.
std::optional<std::filesystem::path> compose_v2_plugin();

// Makes `config_dir` a DOCKER_CONFIG folder whose cli-plugins/docker-compose is a copy of
// `plugin` that every user may run (the SSH test account too). Debian's docker 20.10 client
// looks for plugins in $DOCKER_CONFIG/cli-plugins first.
void install_compose_plugin(const std::filesystem::path& plugin,
                            const std::filesystem::path& config_dir);

} // namespace qx::testing
