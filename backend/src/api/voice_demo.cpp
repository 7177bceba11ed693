#include "api/voice_demo.h"

#include "relay/asr_relay.h"

namespace qx::api {

void register_voice_demo_routes(server::Router& router, app::Context& ctx) {
    router.add_websocket(
        {"/api/voice-demo/asr", "voice-demo",
         "Speech recognition relay: binary 16 kHz s16le mono PCM frames (an empty frame ends "
         "the utterance) to the speech service at ?host=&port=; answers {text, is_final} or "
         "{error} text frames",
         [&ctx](SoupWebsocketConnection* connection, const http::Request& request) {
             relay::start_asr_relay(connection, request.query_value("host").value_or(""),
                                    request.query_value("port").value_or(""),
                                    {ctx.config.port, request.from_loopback});
         }});
}

} // namespace qx::api
