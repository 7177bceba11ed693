// Relays a speech recognition session between the page's WebSocket and the speech service
// of a device (protocol in docs/speech-service.md): the page's binary PCM frames (16 kHz,
// s16le, mono; an empty frame ends the utterance) go to ws://{host}:{port}/asr, the
// service's JSON text frames come back unchanged. Failures reach the page as one
// {"error": "..."} frame, then the socket closes; both connections always end together.
// Main loop only.
#pragma once

#include <libsoup/soup.h>

#include <string>

#include "relay/target_rule.h"

namespace qx::relay {

struct AsrLimits {
    std::size_t max_pending = 2u << 20;    // audio held while the service connects
    std::size_t max_utterance = 10u << 20; // about five minutes of 16 kHz audio
    guint connect_timeout_seconds = 10;    // reaching the service
    guint answer_timeout_seconds = 30;     // after the end of an utterance
};

// Takes over `page` (adds its own reference) and connects to the service at host:port.
// `host` and `port` are the page's query values, checked here.
void start_asr_relay(SoupWebsocketConnection* page, const std::string& host,
                     const std::string& port, const TargetPolicy& policy,
                     const AsrLimits& limits = {});

} // namespace qx::relay
