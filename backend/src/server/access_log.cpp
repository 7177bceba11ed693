#include "server/access_log.h"

#include <spdlog/spdlog.h>

#include "security/redact.h"

namespace qx::server {
namespace {

// Long enough for any real route; a longer path or query is cut (and marked) before the
// line is scanned for secrets, so hostile requests cost as little as ordinary ones.
constexpr std::size_t max_logged_part = 1024;

std::string_view capped(std::string_view text) {
    return text.substr(0, std::min(text.size(), max_logged_part));
}

std::string_view cut_mark(std::string_view text) {
    return text.size() > max_logged_part ? "[…]" : "";
}

} // namespace

std::string access_log_line(std::string_view method, std::string_view path,
                            std::string_view raw_query, int status,
                            std::chrono::steady_clock::duration elapsed) {
    double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    std::string target = std::string(capped(path)) + std::string(cut_mark(path));
    if (!raw_query.empty())
        target +=
            "?" + security::redact_query(capped(raw_query)) + std::string(cut_mark(raw_query));
    return fmt::format("{} {} {} {:.1f}ms", method, security::redact_text(target), status, ms);
}

void log_access(std::string_view method, std::string_view path, std::string_view raw_query,
                int status, std::chrono::steady_clock::duration elapsed) {
    spdlog::info("{}", access_log_line(method, path, raw_query, status, elapsed));
}

} // namespace qx::server
