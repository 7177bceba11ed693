// The voice demo relays: speech recognition (WebSocket /api/voice-demo/asr) and speech
// synthesis (POST /api/voice-demo/tts) to a device's speech service.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_voice_demo_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
