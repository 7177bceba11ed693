// JSON text from outside, parsed with its nesting checked first; shared with the desktop host
// (src/shared/json_depth.h).
#pragma once

#include "shared/json_depth.h"

namespace qx::server {

using orvanta::shared::JsonTextError;
using orvanta::shared::max_json_depth;
using orvanta::shared::nests_deeper_than;
using orvanta::shared::parse_outside_json;

} // namespace qx::server
