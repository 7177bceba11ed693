/*
 * Parses the update source's release JSON into a Release for one platform. read_release reads the
 * fields in order and throws MetadataError at the first problem, translating JSON and address
 * errors into it as well; parse_release turns that exception into an Error prefixed with
 * "malformed update metadata: ".
 */
#include "updater/release_metadata.h"

#include "shared/json_depth.h"
#include "shared/source_url.h"
#include "shared/version.h"

namespace orvanta::updater {

namespace {

using Json = nlohmann::json;

// Internal failure signal of read_release; parse_release catches it, so it never leaves this file.
struct MetadataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One string field of `object`: absent and null count the same. A required field then throws, an
// optional one yields "". Any other non-string type always throws.
std::string text_field(const Json& object, const char* name, bool required) {
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        if (required) throw MetadataError(std::string("\"") + name + "\" is missing");
        return {};
    }
    if (!found->is_string()) throw MetadataError(std::string("\"") + name + "\" is not a text");
    return found->get<std::string>();
}

Release read_release(std::string_view text, const std::string& metadata_url,
                     const std::string& platform) {
    Json document;
    try {
        // Depth-limited parse; its JsonTextError text becomes the metadata error.
        document = shared::parse_outside_json(text);
    } catch (const shared::JsonTextError& error) {
        throw MetadataError(error.what());
    }
    if (!document.is_object()) throw MetadataError("not a JSON object");
    Release release;
    release.version = text_field(document, "version", true);
    if (!shared::is_valid_version(release.version))
        throw MetadataError("version \"" + release.version + "\" is not dotted numbers");
    release.notes = text_field(document, "notes", false);
    release.date = text_field(document, "pub_date", false);
    auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object())
        throw MetadataError("\"platforms\" is missing");
    // Only the entry for the requested platform is read, so entries for other platforms are never
    // checked.
    auto entry = platforms->find(platform);
    if (entry == platforms->end()) throw MetadataError("no release for " + platform);
    if (!entry->is_object()) throw MetadataError("release for " + platform + " is not an object");
    try {
        // A relative "url" is resolved against metadata_url, and a SourceError from resolving it
        // becomes a metadata error.
        release.package_url =
            shared::resolve_source_url(metadata_url, text_field(*entry, "url", true));
    } catch (const shared::SourceError& refused) {
        throw MetadataError(refused.what());
    }
    release.signature = text_field(*entry, "signature", true);
    return release;
}

} // namespace

Result<Release> parse_release(std::string_view text, const std::string& metadata_url,
                              const std::string& platform) {
    try {
        return read_release(text, metadata_url, platform);
    } catch (const MetadataError& error) {
        return Error{std::string("malformed update metadata: ") + error.what()};
    }
}

} // namespace orvanta::updater
