// One line per answered request: method, path, query with secret values hidden, status and
// duration. Headers and bodies are never logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qx::server {

std::string access_log_line(std::string_view method, std::string_view path,
                            std::string_view raw_query, int status,
                            std::chrono::steady_clock::duration elapsed);

void log_access(std::string_view method, std::string_view path, std::string_view raw_query,
                int status, std::chrono::steady_clock::duration elapsed);

} // namespace qx::server
