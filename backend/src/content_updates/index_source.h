// Where the content index comes from, and the minisign key its signature must carry: the
// environment (QX_CONTENT_INDEX_URL with QX_CONTENT_PUBLIC_KEY), else the `content_source`
// setting ({index_url, public_key}, a source the user added), else the official source
// compiled into this build. A build names no official source until the project's content
// server exists: an address nobody serves could be registered by anyone.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "app/config.h"
#include "store/database.h"

namespace qx::content_updates {

inline constexpr const char* kSourceSetting = "content_source";
inline constexpr const char* kIndexUrlVariable = "QX_CONTENT_INDEX_URL";
inline constexpr const char* kPublicKeyVariable = "QX_CONTENT_PUBLIC_KEY";

struct ContentSource {
    std::string index_url;
    std::string public_key; // minisign public key: its base64 line or the whole .pub file
};

// No source is configured, or one without its public key.
class NoContentSource : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Read at every check, so a changed setting applies without a restart. Throws
// NoContentSource when there is none, or when the source in use has no public key.
ContentSource content_source(const app::Environment& environment, store::Database& database);

} // namespace qx::content_updates
