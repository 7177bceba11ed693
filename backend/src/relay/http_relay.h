// Performs one HTTP request on a page's behalf (the HTTP console and model test tools):
// the device is usually not reachable from the page's origin. Blocking; runs on a worker.
// The target rule (target_rule.h) is enforced on every connection, redirects are followed
// only to http(s) and at most kMaxRedirects times, and the whole exchange has one deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

#include "relay/target_rule.h"
#include "server/gobject_ptr.h"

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

class Deadline;

// The rest of an answer too long to hold whole, read in pieces (by one thread at a time).
// Dropping it before the end drops the device connection.
class RelayBody {
public:
    using Clock = std::chrono::steady_clock;
    RelayBody(server::GObjectPtr<SoupSession> session, server::GObjectPtr<SoupMessage> message,
              server::GObjectPtr<GInputStream> stream, server::GObjectPtr<GCancellable> cancellable,
              std::unique_ptr<Deadline> deadline, Clock::time_point started,
              std::chrono::milliseconds timeout);
    ~RelayBody();
    RelayBody(const RelayBody&) = delete;
    RelayBody& operator=(const RelayBody&) = delete;

    // Up to `room` bytes of the body; 0 at its end. Throws std::runtime_error saying why
    // the answer broke off (the deadline in the request's words).
    std::size_t read(char* into, std::size_t room);
    // Since the request began.
    long long elapsed_ms() const;

private:
    server::GObjectPtr<SoupSession> m_session; // keeps the connection's session alive
    server::GObjectPtr<SoupMessage> m_message;
    server::GObjectPtr<GInputStream> m_stream;
    server::GObjectPtr<GCancellable> m_cancellable;
    std::unique_ptr<Deadline> m_deadline;
    Clock::time_point m_started;
    std::chrono::milliseconds m_timeout;
    bool m_ended = false;
};

struct RelayStart {
    RelayResult result;              // the whole answer, unless `rest` is set
    std::unique_ptr<RelayBody> rest; // the body after result.body, when it is longer
};

// Like perform_request, but stops reading after `inline_limit` bytes when the answer is
// longer and hands back the rest to read, so that a large answer can be passed on as it
// arrives.
RelayStart begin_request(const RelayRequest& request, const TargetPolicy& policy,
                         std::size_t inline_limit, std::size_t max_response = kMaxRelayResponse);

// Throws BadTarget for a malformed address and RefusedTarget when the rule refuses the
// target (at the start or after a redirect); network failures come back in `error`.
RelayResult perform_request(const RelayRequest& request, const TargetPolicy& policy,
                            std::size_t max_response = kMaxRelayResponse);

// The address as it may appear in a log: no user information, secret query values masked.
std::string loggable_url(const std::string& url);

} // namespace qx::relay
