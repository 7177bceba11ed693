// Start-up settings of the service: the command line and the QX_* environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::app {

inline constexpr const char* service_version = "0.4.1";

// Bad command line or environment; main prints it and exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Config {
    std::uint16_t port = 3260;
    std::string host = "127.0.0.1";
    bool api_enabled = false;
    bool editor_enabled = false;
    std::string focus_solution_id;
    std::optional<std::filesystem::path> solutions_dir;         // packaged, read-only
    std::optional<std::filesystem::path> solutions_updates_dir; // content updates
    std::filesystem::path frontend_dir;                         // the web UI's built files
    std::filesystem::path data_dir;       // database, library, trash, plugins, exports
    std::filesystem::path internal_dir;   // runtime files beside the executable (may not exist)
    std::filesystem::path swagger_ui_dir; // swagger-ui-dist files for /docs (may not exist)
    // Connections: a silent one is closed after idle_timeout, and a request's head (line
    // and headers) must be complete within header_timeout of its first byte.
    std::chrono::seconds idle_timeout{60};
    std::chrono::seconds header_timeout{20};
};

// Reads an environment variable; nullopt when unset. Injected so tests control it.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment process_environment();

// Builds the configuration from `quorvex --port <port> --host <address> [--api-enabled]`
// and the environment. `executable` locates `_internal`. Throws UsageError.
Config parse_config(const std::vector<std::string>& arguments, const Environment& environment,
                    const std::filesystem::path& executable);

std::string usage_text();

} // namespace qx::app
