#include "server/access_log.h"

#include <spdlog/spdlog.h>

#include "security/redact.h"

namespace qx::server {

std::string access_log_line(std::string_view method, std::string_view path,
                            std::string_view raw_query, int status,
                            std::chrono::steady_clock::duration elapsed) {
    double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    std::string target(path);
    if (!raw_query.empty()) target += "?" + security::redact_query(raw_query);
    return fmt::format("{} {} {} {:.1f}ms", method, security::redact_text(target), status, ms);
}

void log_access(std::string_view method, std::string_view path, std::string_view raw_query,
                int status, std::chrono::steady_clock::duration elapsed) {
    spdlog::info("{}", access_log_line(method, path, raw_query, status, elapsed));
}

} // namespace qx::server
