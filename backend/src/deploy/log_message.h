// The text of a `log` message of a deployment's stream, written directly: log floods
// produce hundreds of thousands of them, and building a JSON object for each costs more
// than everything else on their way.
#pragma once

#include <string>
#include <string_view>

namespace qx::deploy {

// {"level":…,"message":…,"timestamp":…,"type":"log"}: the same text nlohmann::json gives
// for that object (keys in order, invalid UTF-8 replaced by U+FFFD).
std::string log_message_json(std::string_view level, std::string_view message,
                             std::string_view timestamp);

} // namespace qx::deploy
