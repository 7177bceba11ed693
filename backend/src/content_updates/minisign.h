// minisign verification, shared with the desktop host (src/shared/minisign.h).
#pragma once

#include "shared/minisign.h"

namespace qx::content_updates {

using orvanta::shared::MinisignKey;
using orvanta::shared::parse_minisign_key;
using orvanta::shared::SignatureError;
using orvanta::shared::verify_minisign;

} // namespace qx::content_updates
