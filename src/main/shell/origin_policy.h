// Which pages may talk to the host: the embedded UI and the backend's own origin on the
// chosen port. Any other loopback port could be another local program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::shell {

class OriginPolicy {
public:
    explicit OriginPolicy(std::uint16_t backend_port) : m_port(backend_port) {}

    // `page_uri` is the top frame's real URI as the web view reports it.
    bool allows(std::string_view page_uri) const;

    // The allowed origins, "scheme://host[:port]".
    std::vector<std::string> origins() const;
    // User-script allow-list patterns covering them. WebKit's patterns cannot name a port, so
    // these also match other ports: the script checks its page against origins() itself.
    std::vector<std::string> injection_patterns() const;

private:
    std::uint16_t m_port;
};

} // namespace orvanta::shell
