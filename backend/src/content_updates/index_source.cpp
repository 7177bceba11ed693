/*
 * Picks the content source by precedence: a non-empty QX_CONTENT_INDEX_URL, then the stored
 * setting, then the address compiled into the build. Whichever is chosen passes through with_key.
 * A chosen source without a public key is refused outright; the search does not fall back to the
 * next one.
 */
#include "content_updates/index_source.h"

#include "store/settings.h"

namespace qx::content_updates {
namespace {

// Build settings (see backend/CMakeLists.txt); empty unless a release names its server.
#ifndef QX_OFFICIAL_CONTENT_INDEX_URL
#define QX_OFFICIAL_CONTENT_INDEX_URL ""
#endif
#ifndef QX_OFFICIAL_CONTENT_PUBLIC_KEY
#define QX_OFFICIAL_CONTENT_PUBLIC_KEY ""
#endif

// Only emptiness is checked here. Whether the key parses is checked later, when the index is
// fetched.
ContentSource with_key(ContentSource source) {
    if (source.public_key.empty())
        throw NoContentSource("The content source " + source.index_url +
                              " has no public key to check its index with");
    return source;
}

std::string text_of(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    // A missing key or a non-string value gives "", which the caller treats as unset.
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

} // namespace

ContentSource content_source(const app::Environment& environment, store::Database& database) {
    if (auto url = environment(kIndexUrlVariable); url && !url->empty())
        return with_key({*url, environment(kPublicKeyVariable).value_or("")});
    const auto stored = store::Settings(database).get(kSourceSetting);
    if (stored && stored->is_object() && !text_of(*stored, "index_url").empty())
        return with_key({text_of(*stored, "index_url"), text_of(*stored, "public_key")});
    // The compiled default is "" unless the build defines it, so testing its first character tells
    // whether one was given.
    if (*QX_OFFICIAL_CONTENT_INDEX_URL)
        return with_key({QX_OFFICIAL_CONTENT_INDEX_URL, QX_OFFICIAL_CONTENT_PUBLIC_KEY});
    throw NoContentSource("No content source is configured");
}

} // namespace qx::content_updates
