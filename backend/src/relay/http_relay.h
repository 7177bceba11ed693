// Performs one HTTP request on a page's behalf (the HTTP console and model test tools):
// the device is usually not reachable from the page's origin. Blocking; runs on a worker.
// The target rule (target_rule.h) is enforced on every connection, redirects are followed
// only to http(s) and at most kMaxRedirects times, and the whole exchange has one deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/target_rule.h"

namespace qx::relay {

inline constexpr std::chrono::seconds kMaxRelayTimeout{180};
inline constexpr std::size_t kMaxRelayResponse = 32u << 20; // fits JSON with Base64 images
inline constexpr int kMaxRedirects = 5;

struct RelayRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::map<std::string, std::string> files; // field name -> bytes, sent as multipart
    std::chrono::milliseconds timeout{30000};
};

struct RelayResult {
    int status_code = 0; // 0 when no answer came
    long long elapsed_ms = 0;
    std::string body;
    bool truncated = false;
    std::optional<std::string> error; // set when the request could not be made
};

// Throws BadTarget for a malformed address and RefusedTarget when the rule refuses the
// target (at the start or after a redirect); network failures come back in `error`.
RelayResult perform_request(const RelayRequest& request, const TargetPolicy& policy,
                            std::size_t max_response = kMaxRelayResponse);

// The address as it may appear in a log: no user information, secret query values masked.
std::string loggable_url(const std::string& url);

} // namespace qx::relay
