// The Model Context Protocol endpoint /mcp (Streamable HTTP transport, JSON answers) and
// the app's side of it: the confirmations waiting for the user and the call log.
#pragma once

#include <memory>

#include "ai_bridge/session_queues.h"
#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_mcp_routes(server::Router& router, app::Context& ctx,
                         std::shared_ptr<ai_bridge::SessionQueues> sessions);

} // namespace qx::api
