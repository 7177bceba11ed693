// The page side of the AI command bridge: where each open page is (/api/ai/activity) and
// the commands waiting for it (/api/ai/commands/{session_id}).
#pragma once

#include <memory>

#include "ai_bridge/session_queues.h"
#include "server/router.h"

namespace qx::api {

void register_ai_bridge_routes(server::Router& router,
                               std::shared_ptr<ai_bridge::SessionQueues> sessions);

} // namespace qx::api
