// Audio capture devices: ALSA cards (`arecord -l`) and PulseAudio/PipeWire sources
// (`pactl list short sources`), or the output of a solution's own probe command.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qx::devices {

// [{value, name, channels, sample_rate, source, preferred}] from the text of `arecord -l`,
// `pactl list short sources`, or a JSON array a probe command printed. The first entry is
// preferred unless the listing marks one.
nlohmann::json parse_audio_listing(const std::string& text);

} // namespace qx::devices
