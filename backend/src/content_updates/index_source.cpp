#include "content_updates/index_source.h"

#include "store/settings.h"

namespace qx::content_updates {

std::string content_index_url(const app::Environment& environment, store::Database& database) {
    if (auto value = environment(kIndexUrlVariable); value && !value->empty()) return *value;
    auto stored = store::Settings(database).get(kIndexUrlSetting);
    if (stored && stored->is_string() && !stored->get<std::string>().empty())
        return stored->get<std::string>();
    return kDefaultIndexUrl;
}

} // namespace qx::content_updates
