// Where the updater looks for releases and which key signs them. Both are build settings
// (ORVANTA_UPDATE_METADATA_URL, ORVANTA_UPDATE_PUBLIC_KEY), empty unless a release build
// sets them; the environment variables ORVANTA_UPDATE_METADATA_URL and
// ORVANTA_UPDATE_PUBLIC_KEY replace them, so tests can serve releases on loopback.
#pragma once

#include "supervisor/result.h"

#include <string>

namespace orvanta::updater {

inline constexpr const char* no_update_source = "no update source configured";

struct UpdateSource {
    std::string metadata_url;
    std::string public_key; // minisign public key: its base64 line or the whole .pub file
};

// The source in effect, or the rejection text: "no update source configured" when there is
// no address or no key, else why the address is refused (https only, http from loopback).
Result<UpdateSource> configured_update_source();

// The release key of this build's platform, "linux-{architecture}" ("linux-x86_64",
// "linux-aarch64", ...).
std::string platform_key();

} // namespace orvanta::updater
