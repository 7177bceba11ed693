/*
 * Rewrites bilingual JSON fields for one language. localize walks a JSON tree recursively; for
 * each object key, base_name finds the field's base, translations gathers its en and zh values
 * from x, x_zh and x_i18n, and pick chooses the text for the requested language. localized_text
 * performs the same lookup for a single field without rewriting the object.
 */
#include "solutions/localize.h"

namespace qx::solutions {
namespace {

constexpr std::string_view kZhSuffix = "_zh";
constexpr std::string_view kI18nSuffix = "_i18n";

// Requires the text to be strictly longer than the suffix, so a key named exactly "_zh" is left as
// it is.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Null, the empty string and an empty array all count as missing when choosing a fallback.
bool is_empty(const nlohmann::json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           (value.is_array() && value.empty());
}

// {en, zh} for field `base` of `object`, or null when the field is not bilingual.
nlohmann::json translations(const nlohmann::json& object, const std::string& base) {
    // {name: "Kit", name_zh: "套件"} gives {en: "Kit", zh: "套件"}; an object under name_i18n is the
    // starting point, keeps its own "en" over name, and has its "zh" replaced by name_zh; a
    // non-object name_i18n without name_zh makes the field plain.
    const auto zh = object.find(base + std::string(kZhSuffix));
    const auto map = object.find(base + std::string(kI18nSuffix));
    if (zh == object.end() && (map == object.end() || !map->is_object())) return nullptr;
    auto result = nlohmann::json::object();
    if (map != object.end() && map->is_object()) result = *map;
    if (const auto own = object.find(base); own != object.end() && !result.contains("en"))
        result["en"] = *own;
    if (zh != object.end()) result["zh"] = *zh;
    return result;
}

// Tries the requested language, then English, then the first non-empty entry in map order, else
// "", e.g. zh with {en: "Kit", zh: ""} gives "Kit".
nlohmann::json pick(const nlohmann::json& i18n, Lang lang) {
    for (const auto code : {lang_code(lang), lang_code(Lang::en)}) {
        const auto entry = i18n.find(std::string(code));
        if (entry != i18n.end() && !is_empty(*entry)) return *entry;
    }
    for (const auto& entry : i18n)
        if (!is_empty(entry)) return entry;
    return "";
}

std::string base_name(const std::string& key) {
    if (ends_with(key, kZhSuffix)) return key.substr(0, key.size() - kZhSuffix.size());
    if (ends_with(key, kI18nSuffix)) return key.substr(0, key.size() - kI18nSuffix.size());
    return key;
}

} // namespace

// Only the first two characters count, so an empty value is English.
Lang parse_lang(std::string_view value) {
    return value.substr(0, 2) == "zh" ? Lang::zh : Lang::en;
}

std::string_view lang_code(Lang lang) {
    return lang == Lang::zh ? "zh" : "en";
}

nlohmann::json localize(const nlohmann::json& value, Lang lang) {
    if (value.is_array()) {
        auto array = nlohmann::json::array();
        for (const auto& item : value)
            array.push_back(localize(item, lang));
        return array;
    }
    if (!value.is_object()) return value;
    auto object = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
        const auto base = base_name(key);
        // Whichever key of a trio comes first writes the base; the other keys of that trio are
        // skipped here.
        if (object.contains(base)) continue; // the trio was handled at its first key
        auto i18n = translations(value, base);
        if (i18n.is_null()) {
            object[key] = localize(item, lang);
            continue;
        }
        // The map itself is localised so that nested objects inside it are rewritten too.
        i18n = localize(i18n, lang);
        object[base] = pick(i18n, lang);
        object[base + std::string(kI18nSuffix)] = std::move(i18n);
    }
    return object;
}

std::string localized_text(const nlohmann::json& object, const std::string& field, Lang lang) {
    if (!object.is_object()) return {};
    auto i18n = translations(object, field);
    // Plain fields are read as they are; a chosen value that is not a string yields an empty
    // string.
    const auto chosen = i18n.is_null() ? object.value(field, nlohmann::json()) : pick(i18n, lang);
    return chosen.is_string() ? chosen.get<std::string>() : std::string();
}

} // namespace qx::solutions
