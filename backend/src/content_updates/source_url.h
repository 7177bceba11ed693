// Where content may come from, shared with the desktop host (src/shared/source_url.h).
#pragma once

#include "shared/source_url.h"

namespace qx::content_updates {

using orvanta::shared::check_source_url;
using orvanta::shared::resolve_source_url;
using orvanta::shared::SourceError;

} // namespace qx::content_updates
