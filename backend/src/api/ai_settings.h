// Settings of the AI assistant integration: /api/ai/settings.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_ai_settings_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
