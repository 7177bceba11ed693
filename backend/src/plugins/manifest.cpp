/*
 * Checks a plugin's plugin.json text and returns it as a JSON object, or throws ManifestRefused
 * with a message for the user. parse_manifest checks the id, name and version first, then the
 * optional text fields, the frontend block and the settings schema, and stops at the first
 * problem. File references are checked through the caller's has_file callback, so this code never
 * touches the disk and can run before anything is unpacked. password_keys reads a manifest that
 * has already been accepted, and skips parts of the wrong shape instead of refusing them.
 */
#include "plugins/manifest.h"

#include <algorithm>
#include <set>
#include <vector>

namespace qx::plugins {
namespace {

using nlohmann::json;

// True when every character is a lower-case ASCII letter, a digit or one of `extra`. An empty text
// passes, so each caller rules out emptiness itself: is_valid_plugin_id checks the size, the
// locale check tests empty(), and the others go through required_text.
bool all_of_chars(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [extra](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

[[noreturn]] void refuse(const std::string& why) {
    throw ManifestRefused(why);
}

// A null member counts as absent, and a present member of any other type refuses the manifest.
// Several callers use this only for the type check and drop the pointer.
const json* optional_member(const json& object, const char* name, json::value_t type,
                            const std::string& what) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    if (it->type() != type) refuse("The manifest's \"" + std::string(name) + "\" must be " + what);
    return &*it;
}

std::string required_text(const json& object, const char* name) {
    const auto* value = optional_member(object, name, json::value_t::string, "a text");
    if (!value || value->get_ref<const std::string&>().empty())
        refuse("The manifest has no \"" + std::string(name) + "\"");
    return value->get<std::string>();
}

// A plain relative path of the package: no "..", ".", empty segments or backslashes.
bool is_plain_relative(std::string_view path) {
    // Splits on "/" and rejects any empty, "." or ".." segment. "frontend/index.js" yields
    // "frontend" and "index.js" and passes. "a//b" fails, and so does "a/", because the loop runs
    // once past the last slash and gets an empty segment.
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = std::min(path.find('/', start), path.size());
        auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

void check_package_file(const json& value, const std::string& what,
                        const std::function<bool(const std::string&)>& has_file) {
    if (!value.is_string()) refuse("The manifest's " + what + " must be a text");
    const auto& path = value.get_ref<const std::string&>();
    if (!is_plain_relative(path))
        refuse("The manifest's " + what + " \"" + path + "\" is not a path inside the package");
    if (!has_file(path)) refuse("The package has no file \"" + path + "\" (" + what + ")");
}

void check_frontend(json& manifest, const std::function<bool(const std::string&)>& has_file) {
    // A missing or null frontend becomes an empty object, and a missing entry gets kDefaultEntry,
    // so the returned manifest always carries frontend.entry.
    if (!manifest.contains("frontend") || manifest["frontend"].is_null())
        manifest["frontend"] = json::object();
    auto& frontend = manifest["frontend"];
    if (!frontend.is_object()) refuse("The manifest's \"frontend\" must be an object");
    if (!frontend.contains("entry") || frontend["entry"].is_null())
        frontend["entry"] = std::string(kDefaultEntry);
    check_package_file(frontend["entry"], "entry", has_file);
    const auto& entry = frontend["entry"].get_ref<const std::string&>();
    if (!entry.ends_with(".js") && !entry.ends_with(".mjs"))
        refuse("The manifest's entry must be a JavaScript module (.js or .mjs)");
    if (const auto* css = optional_member(frontend, "css", json::value_t::string, "a text"))
        check_package_file(*css, "style sheet", has_file);
    if (const auto* i18n = optional_member(frontend, "i18n", json::value_t::object, "an object")) {
        for (const auto& [locale, path] : i18n->items()) {
            // Locale names are 1 to 16 characters of letters of either case, digits, "-" and "_",
            // such as "zh-CN". Each one maps to a translations file that must be in the package.
            if (locale.empty() || locale.size() > 16 ||
                !all_of_chars(locale, "-_ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
                refuse("The manifest names an invalid locale \"" + locale + "\"");
            check_package_file(path, "translations for " + locale, has_file);
        }
    }
}

void check_settings(const json& manifest) {
    const auto* settings =
        optional_member(manifest, "settings", json::value_t::object, "an object");
    if (!settings) return;
    const auto* schema = optional_member(*settings, "schema", json::value_t::array, "a list");
    if (!schema) return;
    std::set<std::string> keys;
    for (const auto& field : *schema) {
        if (!field.is_object()) refuse("Every settings field must be an object");
        // Each field needs a non-empty key of at most 64 letters, digits, "_", "-" or "." that no
        // other field uses. A type, if given, must be text.
        auto key = required_text(field, "key");
        if (key.size() > 64 || !all_of_chars(key, "_-.ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
            refuse("The settings key \"" + key + "\" is not a plain name");
        if (!keys.insert(key).second) refuse("The settings key \"" + key + "\" appears twice");
        optional_member(field, "type", json::value_t::string, "a text");
    }
}

} // namespace

bool is_valid_plugin_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && all_of_chars(id, "_-");
}

nlohmann::json parse_manifest(std::string_view text,
                              const std::function<bool(const std::string&)>& has_file) {
    // With exceptions off, a syntax error becomes a discarded value, so bad JSON is reported
    // through ManifestRefused like every other problem.
    auto manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        refuse("plugin.json is not a JSON object");
    auto id = required_text(manifest, "id");
    if (!is_valid_plugin_id(id))
        refuse("The plugin id \"" + id +
               "\" is invalid (1 to 64 of lower-case letters, digits, \"_\" and \"-\")");
    required_text(manifest, "name");
    auto version = required_text(manifest, "version");
    if (version.size() > 32 || !all_of_chars(version, ".+-ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        refuse("The plugin version \"" + version + "\" is invalid");
    optional_member(manifest, "author", json::value_t::string, "a text");
    optional_member(manifest, "description", json::value_t::string, "a text");
    optional_member(manifest, "name_i18n", json::value_t::object, "an object");
    check_frontend(manifest, has_file);
    check_settings(manifest);
    // Set by the service, never by the package.
    manifest.erase("enabled");
    return manifest;
}

std::vector<std::string> password_keys(const nlohmann::json& manifest) {
    std::vector<std::string> keys;
    if (!manifest.is_object() || !manifest.contains("settings")) return keys;
    const auto& settings = manifest["settings"];
    if (!settings.is_object() || !settings.contains("schema") || !settings["schema"].is_array())
        return keys;
    // A missing or ill-typed settings or schema gives an empty list. Fields that are not objects,
    // or that lack a string key, are skipped.
    for (const auto& field : settings["schema"])
        if (field.is_object() && field.value("type", "") == "password" && field.contains("key") &&
            field["key"].is_string())
            keys.push_back(field["key"].get<std::string>());
    return keys;
}

} // namespace qx::plugins
