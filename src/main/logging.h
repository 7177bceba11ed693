// The host's leveled logger: spdlog to standard error, every record under the target
// "orvanta_solution", filtered by SPDLOG_LEVEL.
//
// SPDLOG_LEVEL: comma-separated directives, each a level ("info") or a target with a level
// ("orvanta_solution=debug"; a target alone means every level), optionally followed by
// "/regex" that messages must match. Unset: errors only. The longest matching target prefix
// wins. SPDLOG_COLOR: "always", "never", anything else colours only on a terminal.
#pragma once

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

inline constexpr const char* log_target = "orvanta_solution";

struct LogDirective {
    std::optional<std::string> target; // empty: applies to every target
    spdlog::level::level_enum level;
};

struct LogFilter {
    std::vector<LogDirective> directives;
    std::optional<std::string> message_pattern;
    std::vector<std::string> problems; // directives that could not be read
};

LogFilter parse_log_filter(std::string_view text);
// The filter used when SPDLOG_LEVEL is unset.
LogFilter default_log_filter();
spdlog::level::level_enum level_for_target(const LogFilter& filter, std::string_view target);

// Builds the "orvanta_solution" logger writing to `sink` under `filter`.
std::shared_ptr<spdlog::logger> make_host_logger(const LogFilter& filter, spdlog::sink_ptr sink);

// Reads SPDLOG_LEVEL and SPDLOG_COLOR and installs the host logger as spdlog's default.
void init_logging();

} // namespace orvanta
