/*
 * Turns the fetched index text into checked IndexEntry records. parse_content_index parses the
 * JSON with the shared outside-JSON parser and requires a "solutions" array. It hands each element
 * to parse_entry, which checks the fields in a fixed order and throws IndexError at the first
 * fault. Duplicate ids are caught only after an entry parses fully, so an entry that is both
 * malformed and repeated reports its bad field.
 */
#include "content_updates/content_index.h"

#include "common/ascii.h"

#include <algorithm>
#include <re2/re2.h>
#include <set>

#include "content_updates/source_url.h"
#include "content_updates/version.h"
#include "server/json_depth.h"
#include "solutions/solution_id.h"

namespace qx::content_updates {
namespace {

// Returns the string under `key`. A missing key, a non-string value and an empty string all give
// the same "missing" message, prefixed with `where`.
std::string text_field(const nlohmann::json& entry, const char* key, const std::string& where) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        throw IndexError(where + key + " is missing");
    return found->get<std::string>();
}

IndexEntry parse_entry(const nlohmann::json& item, const std::string& index_url) {
    // Static, so the pattern is compiled once. FullMatch anchors it at both ends, so 63 or 65 hex
    // digits are refused.
    static const RE2 digest_pattern("[0-9a-fA-F]{64}");
    if (!item.is_object()) throw IndexError("every entry of solutions must be an object");
    IndexEntry entry;
    entry.id = text_field(item, "id", "an entry: ");
    if (!solutions::is_solution_id(entry.id))
        throw IndexError("invalid solution id \"" + entry.id + "\"");
    const auto where = "solution \"" + entry.id + "\": ";

    entry.version = text_field(item, "version", where);
    if (!is_valid_version(entry.version))
        throw IndexError(where + "version \"" + entry.version + "\" is not like 1.2.0");

    // is_number_unsigned rejects negatives and fractions. Zero and anything above kMaxPackageBytes
    // (200 MiB) are refused, so the later download of `size` bytes is always bounded.
    auto size = item.find("size");
    if (size == item.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxPackageBytes)
        throw IndexError(where + "size must be a byte count from 1 to " +
                         std::to_string(kMaxPackageBytes));
    entry.size = size->get<std::uint64_t>();

    entry.sha256 = text_field(item, "sha256", where);
    if (!RE2::FullMatch(entry.sha256, digest_pattern))
        throw IndexError(where + "sha256 must be 64 hex digits");
    // Lower-cased so it compares equal to sha256_hex output; "AB12…" is stored as "ab12…".
    entry.sha256 = ascii_lower(entry.sha256);

    try {
        // A relative package address is resolved against the index address. A SourceError from
        // that is rethrown as IndexError carrying the solution prefix.
        entry.url = resolve_source_url(index_url, text_field(item, "url", where));
    } catch (const SourceError& error) {
        throw IndexError(where + error.what());
    }

    entry.names = nlohmann::json::object();
    // Name fields are copied as given and only when present; their content is not checked here.
    for (const char* key : {"name", "name_zh", "name_i18n"})
        if (item.contains(key)) entry.names[key] = item[key];
    return entry;
}

} // namespace

std::vector<IndexEntry> parse_content_index(const std::string& text, const std::string& index_url) {
    nlohmann::json document;
    try {
        document = server::parse_outside_json(text);
    } catch (const server::JsonTextError& error) {
        throw IndexError(std::string("the index ") + error.what());
    }
    if (!document.is_object() || !document.contains("solutions") ||
        !document["solutions"].is_array())
        throw IndexError("the document needs a \"solutions\" list");
    std::vector<IndexEntry> entries;
    std::set<std::string> seen;
    for (const auto& item : document["solutions"]) {
        auto entry = parse_entry(item, index_url);
        if (!seen.insert(entry.id).second)
            throw IndexError("solution \"" + entry.id + "\" is listed twice");
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace qx::content_updates
