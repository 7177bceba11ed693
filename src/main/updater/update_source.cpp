/*
 * Resolves the update source from environment variables or the build-time values, and names this
 * build's platform for release lookup.
 */
#include "updater/update_source.h"

#include "shared/source_url.h"

#include <cstdlib>

#ifndef ORVANTA_UPDATE_METADATA_URL
// An unset build setting defaults to empty, which configured_update_source treats as no source.
#define ORVANTA_UPDATE_METADATA_URL ""
#endif
#ifndef ORVANTA_UPDATE_PUBLIC_KEY
#define ORVANTA_UPDATE_PUBLIC_KEY ""
#endif

namespace orvanta::updater {

namespace {

std::string setting(const char* variable, const char* built_in) {
    const char* value = std::getenv(variable);
    // A variable set to an empty string still overrides the built-in value, and so also disables
    // updates.
    return value ? value : built_in;
}

// The architecture this program was built for; the kernel's name for it would be wrong for
// a 32-bit build on a 64-bit kernel.
const char* build_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armv7";
#elif defined(__i386__)
    return "i686";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

} // namespace

Result<UpdateSource> configured_update_source() {
    UpdateSource source{setting("ORVANTA_UPDATE_METADATA_URL", ORVANTA_UPDATE_METADATA_URL),
                        setting("ORVANTA_UPDATE_PUBLIC_KEY", ORVANTA_UPDATE_PUBLIC_KEY)};
    // Both values are required: a valid address without a key still yields no_update_source.
    if (source.metadata_url.empty() || source.public_key.empty()) return Error{no_update_source};
    try {
        // Only the metadata address is checked here; the package address is checked by fetch when
        // it is downloaded.
        shared::check_source_url(source.metadata_url);
    } catch (const shared::SourceError& refused) {
        return Error{std::string("update source refused: ") + refused.what()};
    }
    return source;
}

std::string platform_key() {
    return std::string("linux-") + build_architecture();
}

} // namespace orvanta::updater
