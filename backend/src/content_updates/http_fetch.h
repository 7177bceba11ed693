// Downloads of content indexes and packages, through the code shared with the desktop host
// (src/shared/http_fetch.h).
#pragma once

#include "app/config.h"
#include "shared/http_fetch.h"

#include <string>

namespace qx::content_updates {

using orvanta::shared::FetchError;

// The body of GET `url`; throws FetchError when it cannot be fetched or is longer than
// `max_bytes`.
inline std::string fetch_bytes(const std::string& url, std::size_t max_bytes) {
    return orvanta::shared::fetch_bytes(url, max_bytes,
                                        std::string("quorvex/") + app::service_version);
}

} // namespace qx::content_updates
