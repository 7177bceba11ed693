// Downloads one document or package over HTTP(S), blocking the calling (worker) thread.
// The address is checked against the source rules before and after redirects.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qx::content_updates {

// The download failed: unreachable, non-2xx, too large, or a disallowed address.
class FetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The body of GET `url`; throws FetchError when it cannot be fetched or is longer than
// `max_bytes` (the transfer stops as soon as the limit is passed).
std::string fetch_bytes(const std::string& url, std::size_t max_bytes);

} // namespace qx::content_updates
