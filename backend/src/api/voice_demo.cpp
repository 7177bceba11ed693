/*
 * Registers the two voice demo relays and hands the actual work to the relay layer. Recognition is
 * a WebSocket route whose connection goes to start_asr_relay, and synthesis is a POST route whose
 * answer comes from relay_synthesis. Both read host, port and their other inputs from the query,
 * and an absent value is passed on as an empty string. Both also pass the service's own port and
 * whether the caller is on loopback, which is what the target rule behind the 403 answer needs.
 */
#include "api/voice_demo.h"

#include "relay/asr_relay.h"
#include "relay/tts_relay.h"

namespace qx::api {

void register_voice_demo_routes(server::Router& router, app::Context& ctx) {
    router.add_websocket(
        {"/api/voice-demo/asr", "voice-demo",
         "Speech recognition relay: binary 16 kHz s16le mono PCM frames (an empty frame ends "
         "the utterance) to the speech service at ?host=&port=; answers {text, is_final} or "
         "{error} text frames",
         [&ctx](SoupWebsocketConnection* connection, const http::Request& request) {
             // Host and port arrive unchecked here; validating them is left to start_asr_relay.
             relay::start_asr_relay(connection, request.query_value("host").value_or(""),
                                    request.query_value("port").value_or(""),
                                    {ctx.config.port, request.from_loopback});
         }});
    // Synthesis streams its answer as the device speaks.
    router.add(
        {"POST", "/api/voice-demo/tts", "voice-demo",
         "Speech synthesis relay: streams the device speech service's PCM answer",
         [&ctx](const http::Request& request) {
             // Declared with http::Execution::worker instead of the main loop, and with
             // BodyKind::none, since every input, the text included, comes from the query.
             return relay::relay_synthesis(
                 request.query_value("host").value_or(""), request.query_value("port").value_or(""),
                 request.query_value("text").value_or(""), request.query_value("sid").value_or(""),
                 {ctx.config.port, request.from_loopback});
         },
         http::Execution::worker, http::BodyKind::none},
        {.description =
             "Asks the speech service at host:port (POST /tts, docs/speech-service.md) to speak "
             "`text` and streams its answer as it arrives: 16-bit signed little-endian mono "
             "PCM at the rate given in `X-Audio-Sample-Rate`. The same target rule as the HTTP "
             "proxy applies.",
         .query = {{"host", "Device host name or address"},
                   {"port", "Speech service port, 1-65535", "integer"},
                   {"text", "Text to speak, 1 to 2000 characters"},
                   {"sid", "Voice number (default 0)", "integer"}},
         .response = {{"type", "string"}, {"format", "binary"}},
         .media_type = "application/octet-stream",
         .errors = {{403, "The target is refused (this service, or loopback for remote callers)"},
                    {502, "The speech service cannot be reached or answered an error"}}});
}

} // namespace qx::api
