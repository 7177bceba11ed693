/*
 * Turns device listing text into a JSON array of capture devices, all of one shape. A JSON array
 * is taken as a probe's own list. Any other text is scanned line by line with two RE2 patterns,
 * one for arecord -l cards and one for pactl short source lines. Lines matching neither are
 * ignored. Finally the first device is marked preferred unless one already is.
 */
#include "devices/audio_inputs.h"

#include <re2/re2.h>
#include <sstream>

namespace qx::devices {
namespace {

using nlohmann::json;

json entry(std::string value, std::string name, json channels, json rate, std::string source) {
    return {{"value", std::move(value)}, {"name", std::move(name)},     {"channels", channels},
            {"sample_rate", rate},       {"source", std::move(source)}, {"preferred", false}};
}

void add_json_devices(const json& parsed, json& devices) {
    for (const auto& item : parsed) {
        // Items without a value are dropped; a non-string value is kept as its JSON text, and the
        // name defaults to the value.
        if (!item.is_object() || !item.contains("value")) continue;
        auto value =
            item["value"].is_string() ? item["value"].get<std::string>() : item["value"].dump();
        auto device = entry(value, item.value("name", value), item.value("channels", json()),
                            item.value("sample_rate", json()), item.value("source", "probe"));
        device["preferred"] = item.value("preferred", false);
        devices.push_back(device);
    }
}

} // namespace

json parse_audio_listing(const std::string& text) {
    json devices = json::array();
    // Parsing with exceptions off yields a discarded value on invalid JSON, so plain text falls
    // through to the line patterns.
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_array()) {
        add_json_devices(parsed, devices);
    } else {
        static const RE2 alsa(
            R"(^card (\d+): [^\[]*\[([^\]]*)\], device (\d+): [^\[]*\[([^\]]*)\])");
        // Example line: "2\tmic\tmod\ts16le 2ch 44100Hz RUNNING" gives source mic, 2 channels,
        // 44100 Hz.
        static const RE2 pulse(R"(^\d+\t(\S+)\t\S*\t\S+ (\d+)ch (\d+)Hz)");
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::string card, card_name, device, device_name, source;
            int channels = 0, rate = 0;
            if (RE2::PartialMatch(line, alsa, &card, &card_name, &device, &device_name)) {
                // Example: "card 1: X [USB Audio], device 0: Y [Mic]" gives value hw:1,0 and name
                // "USB Audio: Mic", with channels and rate null.
                devices.push_back(entry("hw:" + card + "," + device, card_name + ": " + device_name,
                                        nullptr, nullptr, "alsa"));
            } else if (RE2::PartialMatch(line, pulse, &source, &channels, &rate)) {
                // Monitors record what the machine plays, not a microphone.
                if (source.ends_with(".monitor")) continue;
                devices.push_back(entry(source, source, channels, rate, "pulseaudio"));
            }
        }
    }
    // Several items marked preferred by a probe are left as they are; only the case of none is
    // filled in.
    bool any_preferred = false;
    for (const auto& device : devices)
        any_preferred = any_preferred || device["preferred"] == true;
    if (!any_preferred && !devices.empty()) devices[0]["preferred"] = true;
    return devices;
}

} // namespace qx::devices
