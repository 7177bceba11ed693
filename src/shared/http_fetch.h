// Downloads one document or package over HTTP(S), blocking the calling (worker) thread.
// The address is checked against the source rules before and after redirects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanta::shared {

// The download failed: unreachable, non-2xx, too large, or a disallowed address.
class FetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FetchSink {
    // Once, when the answer arrived: its status and declared length (none when unknown).
    std::function<void(unsigned status, std::optional<std::uint64_t> length)> on_start;
    // Every chunk of the body, in order.
    std::function<void(std::string_view chunk)> on_chunk;
};

// GET `url`, streaming the body of a 2xx answer to `sink`. Throws FetchError when it cannot
// be fetched, answers anything but 2xx, or is longer than `max_bytes` (the transfer stops as
// soon as the limit is passed). Returns the HTTP status.
unsigned fetch(const std::string& url, std::size_t max_bytes, const std::string& user_agent,
               const FetchSink& sink);

// The whole body of GET `url`.
std::string fetch_bytes(const std::string& url, std::size_t max_bytes,
                        const std::string& user_agent);

} // namespace orvanta::shared
