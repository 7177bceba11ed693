// Where the content index is fetched from: the environment variable QX_CONTENT_INDEX_URL,
// else the `content_index_url` setting, else the project's content server.
#pragma once

#include <string>

#include "app/config.h"
#include "store/database.h"

namespace qx::content_updates {

inline constexpr const char* kDefaultIndexUrl =
    "https://content.orvanta-solution.org/solutions/v1/index.json";
inline constexpr const char* kIndexUrlSetting = "content_index_url";
inline constexpr const char* kIndexUrlVariable = "QX_CONTENT_INDEX_URL";

// Read at every check, so a changed setting applies without a restart.
std::string content_index_url(const app::Environment& environment, store::Database& database);

} // namespace qx::content_updates
