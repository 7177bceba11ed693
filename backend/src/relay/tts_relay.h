// Relays a speech synthesis request to a device's speech service
// (docs/speech-service.md): POST http://{host}:{port}/tts with {"text", "sid"},
// the PCM answer streamed back to the page as it arrives, with the service's
// X-Audio-Sample-Rate. The device exchange runs on a thread of its own (libsoup
// sessions belong to one thread) that ends with the stream.
#pragma once

#include <string>

#include "relay/target_rule.h"
#include "server/http.h"

namespace qx::relay {

inline constexpr std::size_t kMaxSynthesisText = 2000;

// Blocks until the service's answer head arrived (worker thread). Throws
// http::HttpError: 422 for bad input, 403 for a refused target, 502 when the
// service cannot be reached or answers an error; on success returns a streamed
// response.
http::Response relay_synthesis(const std::string& host, const std::string& port,
                               const std::string& text, const std::string& sid,
                               const TargetPolicy& policy);

} // namespace qx::relay
