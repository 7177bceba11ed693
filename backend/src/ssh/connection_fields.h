// The SSH connection a request names: `host`, `port`, `username` and `password` fields of
// a JSON object, read the same way by every endpoint that reaches another machine.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ssh/session.h"

namespace qx::ssh {

// The port: 22 when absent, null or empty; a number or digits between 1 and 65535.
// Anything else is refused with HTTP 422.
int port_from(const nlohmann::json& value);

// The connection's fields, the host trimmed and possibly empty (whether that is an error
// is the caller's to say). A host that looks like an option or holds separators, or a bad
// port, is refused with HTTP 422. An empty user name becomes `default_username`; with no
// default it is refused.
Credentials credentials_from(const nlohmann::json& connection,
                             const std::string& default_username = "root");

} // namespace qx::ssh
