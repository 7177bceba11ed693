// Version order, shared with the desktop host (src/shared/version.h).
#pragma once

#include "shared/version.h"

namespace qx::content_updates {

using orvanta::shared::compare_versions;
using orvanta::shared::is_valid_version;

} // namespace qx::content_updates
