/*
 * Checks a JSON patch from the editor against a fixed tree of rules and merges it into the
 * yaml-cpp manifest tree. root_rules builds that tree once. Each Field gives a kind, whether
 * language forms exist, nested members, the key that identifies list items, and whether a list is
 * fixed. apply_presentation_patch moves the summary keys out of intro and passes the root to
 * merge_object. merge_object checks each key and sends language maps and _zh forms to merge_i18n,
 * and other values to merge_field. merge_field recurses into objects, sends lists to merge_list,
 * and writes single values. A refusal throws at the first bad key, possibly after earlier keys
 * were already written into the node.
 */
#include "editor/presentation_patch.h"

#include <map>
#include <memory>
#include <optional>

#include "authoring/manifest_document.h"
#include "server/http.h"

namespace qx::editor {
namespace {

using nlohmann::json;

// any_scalar takes a string, number or boolean, and is used for counts and required.
enum class Kind { text, text_list, object, list, any_scalar };

struct Field;
using Fields = std::map<std::string, Field>;

struct Field {
    Kind kind = Kind::text;
    bool bilingual = false;           // also `{name}_zh` and `{name}_i18n`
    std::shared_ptr<const Fields> of; // object members, or the members of list items
    std::string item_key;             // lists: what identifies an item ("" = position)
    bool fixed_items = false;         // lists: items may be changed, not added or removed
};

Field text(bool bilingual = false) {
    return {Kind::text, bilingual, nullptr, {}, false};
}
Field texts(bool bilingual = false) {
    return {Kind::text_list, bilingual, nullptr, {}, false};
}
Field scalar() {
    return {Kind::any_scalar, false, nullptr, {}, false};
}
Field object(Fields fields) {
    return {Kind::object, false, std::make_shared<const Fields>(std::move(fields)), {}, false};
}
Field list(std::string key, Fields fields, bool fixed = false) {
    return {Kind::list, false, std::make_shared<const Fields>(std::move(fields)), std::move(key),
            fixed};
}

const Field& root_rules() {
    // The lambda runs once, at the first call, when the function-local static is initialised.
    static const Field rules = [] {
        const Fields links{{"wiki", text()}, {"github", text()}};
        const Fields option{{"device_ref", text()}, {"label", text(true)}};
        const Fields device_group{{"id", text()},
                                  {"name", text(true)},
                                  {"description", text(true)},
                                  {"type", text()},
                                  {"required", scalar()},
                                  {"options", list("device_ref", option)},
                                  {"default", text()},
                                  {"default_selections", texts()},
                                  {"device_ref", text()},
                                  {"default_count", scalar()},
                                  {"min_count", scalar()},
                                  {"max_count", scalar()}};
        const Fields preset{{"id", text()},
                            {"name", text(true)},
                            {"badge", text(true)},
                            {"description", text(true)},
                            {"architecture_image", text()},
                            {"links", object(links)},
                            {"device_groups", list("id", device_group)}};
        const Fields gallery_item{
            {"src", text()}, {"type", text()}, {"caption", text(true)}, {"thumbnail", text()}};
        const Fields partner{{"id", text()},       {"name", text(true)}, {"logo", text()},
                             {"regions", texts()}, {"contact", text()},  {"website", text()}};
        const Fields requirement{{"type", text()}, {"description", text(true)}};
        const Fields stats{{"difficulty", text()}, {"estimated_time", text(true)}};
        const Fields intro{{"cover_image", text()},
                           {"tags", texts(true)},
                           {"links", object(links)},
                           {"stats", object(stats)},
                           {"gallery", list("src", gallery_item)},
                           {"presets", list("id", preset, true)},
                           {"partners", list("id", partner)},
                           {"input_requirements", list("", requirement)}};
        return object({{"name", text(true)}, {"summary", text(true)}, {"intro", object(intro)}});
    }();
    return rules;
}

// Gives messages such as "\"intro.presets[0].name\" must be text"; being noreturn lets callers use
// it inside an if without an else.
[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw http::HttpError(422, "\"" + path + "\" " + why);
}

std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

bool is_text_list(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_string()) return false;
    return true;
}

void check_value(const Field& field, const json& value, const std::string& path) {
    switch (field.kind) {
    case Kind::text:
        if (!value.is_string()) refuse(path, "must be text");
        break;
    case Kind::text_list:
        if (!is_text_list(value)) refuse(path, "must be a list of texts");
        break;
    case Kind::any_scalar:
        if (value.is_object() || value.is_array() || value.is_null())
            refuse(path, "must be a single value");
        break;
    case Kind::object:
        if (!value.is_object()) refuse(path, "must be an object");
        break;
    case Kind::list:
        if (!value.is_array()) refuse(path, "must be a list");
        break;
    }
}

// Reading a missing key through a const node never adds it to the document.
YAML::Node child(const YAML::Node& node, const std::string& key) {
    // Scalars, sequences and missing nodes all give an empty node, which callers test with !node.
    // Binding parent as a const reference selects the const operator[].
    if (!node.IsMap()) return {};
    const YAML::Node& parent = node;
    return parent[key];
}

bool same_value(const YAML::Node& node, const json& value) {
    // A missing key never matches, so a value for it is always written.
    if (!node) return false;
    // Numbers and booleans never match here (is_text_list fails on them), so scalar fields such as
    // min_count are always rewritten.
    if (value.is_string()) return node.IsScalar() && node.Scalar() == value.get<std::string>();
    if (!is_text_list(value) || !node.IsSequence() || node.size() != value.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (!node[i].IsScalar() || node[i].Scalar() != value[i].get<std::string>()) return false;
    return true;
}

bool is_blank(const json& value) {
    // Only "" and null count as blank among single values; JSON numbers and booleans are never
    // empty.
    return value.is_string() ? value.get_ref<const std::string&>().empty() : value.empty();
}

// `{name}_i18n: {en, zh}` from the page: each language's value goes where the file keeps it.
// Values equal to what the page shows now (the file's text, or the English fallback) are
// not written, so sending a map back unchanged changes nothing.
void merge_i18n(YAML::Node target, const std::string& name, const Field& field, const json& map,
                const std::string& path) {
    if (!map.is_object()) refuse(path, "must be a map of languages");
    const auto english = child(target, name);
    auto i18n = child(target, name + "_i18n");
    for (const auto& [lang, value] : map.items()) {
        if (lang != "en" && lang != "zh") refuse(join(path, lang), "is not a language we keep");
        check_value(field, value, join(path, lang));
        // When the file has a `{name}_i18n` map, every language goes into it, compared with the
        // map's entry or else the plain field. With name "Hub" and name_i18n {zh: X}, sending {en:
        // "Hub", zh: X} writes nothing.
        if (i18n && i18n.IsMap()) {
            const auto current = child(i18n, lang);
            const auto shown = current ? current : english;
            if (!same_value(shown, value)) i18n[lang] = authoring::json_to_yaml(value);
            continue;
        }
        // An en entry is ignored here; the English text changes only through the plain key.
        if (lang == "en") continue; // the plain field is the English text
        const auto current = child(target, name + "_zh");
        const auto shown = current ? current : english;
        if (same_value(shown, value)) continue;
        // A blank Chinese value removes the _zh key rather than storing an empty text.
        if (is_blank(value))
            target.remove(name + "_zh");
        else
            target[name + "_zh"] = authoring::json_to_yaml(value);
    }
}

void merge_object(YAML::Node target, const json& patch, const Fields& fields,
                  const std::string& path);

void merge_list(YAML::Node target, const std::string& key, const Field& field, const json& items,
                const std::string& path) {
    const auto existing = child(target, key);
    // When the key is missing or is not a sequence, count is 0, so every patch item becomes a new
    // map.
    const std::size_t count = existing && existing.IsSequence() ? existing.size() : 0;
    const auto key_of = [&](const YAML::Node& item) -> std::string {
        const auto value = child(item, field.item_key);
        return value && value.IsScalar() ? value.Scalar() : std::string();
    };
    // used stops two patch items from claiming the same existing item.
    std::vector<bool> used(count, false);
    const auto find = [&](const json& item, std::size_t position) -> std::optional<std::size_t> {
        if (!field.item_key.empty()) {
            const auto wanted = item.find(field.item_key);
            if (wanted != item.end() && wanted->is_string())
                for (std::size_t i = 0; i < count; ++i)
                    if (!used[i] && key_of(existing[i]) == wanted->get<std::string>()) return i;
            // Fixed lists never fall back to position, so an item without a matching string key is
            // refused below.
            if (field.fixed_items) return std::nullopt;
        }
        // No item with that key: the item at the same place, unless another claims it.
        if (position >= count || used[position]) return std::nullopt;
        if (!field.item_key.empty())
            for (const auto& other : items)
                if (other.is_object() &&
                    other.value(field.item_key, json()) == json(key_of(existing[position])))
                    return std::nullopt;
        return position;
    };
    YAML::Node merged(YAML::NodeType::Sequence);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto item_path = path + "[" + std::to_string(i) + "]";
        if (!items[i].is_object()) refuse(item_path, "must be an object");
        const auto match = find(items[i], i);
        if (!match && field.fixed_items)
            refuse(item_path, "names no existing item; items here cannot be added");
        // The clone keeps the existing item's members that the patch does not name, without
        // touching the old sequence while it is still being read.
        YAML::Node item = match ? YAML::Clone(existing[*match]) : YAML::Node(YAML::NodeType::Map);
        if (match) used[*match] = true;
        merge_object(item, items[i], *field.of, item_path);
        merged.push_back(item);
    }
    // Since no existing item is used twice, an equal size means each one was matched exactly once.
    if (field.fixed_items && merged.size() != count)
        refuse(path, "must list every existing item; items here cannot be removed");
    // The whole sequence is replaced: in a list that is not fixed, items the patch leaves out are
    // dropped, and the order follows the patch.
    target[key] = merged;
}

void merge_field(YAML::Node target, const std::string& key, const Field& field, const json& value,
                 const std::string& path) {
    check_value(field, value, path);
    switch (field.kind) {
    case Kind::object: {
        const auto member = child(target, key);
        // A missing member, or one that is not a map, becomes an empty map before merging.
        if (!member || !member.IsMap()) target[key] = YAML::Node(YAML::NodeType::Map);
        merge_object(target[key], value, *field.of, path);
        break;
    }
    case Kind::list:
        merge_list(target, key, field, value, path);
        break;
    default: {
        // An equal value leaves the existing node untouched.
        if (same_value(child(target, key), value)) break;
        target[key] = authoring::json_to_yaml(value);
        // A file that keeps both languages in a map keeps its English entry in step.
        auto i18n = child(target, key + "_i18n");
        // Only an en entry that is already there is updated; none is added.
        if (field.bilingual && i18n && i18n.IsMap() && child(i18n, "en"))
            i18n["en"] = authoring::json_to_yaml(value);
    }
    }
}

void merge_object(YAML::Node target, const json& patch, const Fields& fields,
                  const std::string& path) {
    if (!patch.is_object()) refuse(path.empty() ? "patch" : path, "must be an object");
    // Language maps first: they compare with the texts as they were before this patch.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [key, value] : patch.items()) {
            const bool i18n = key.ends_with("_i18n"), zh = key.ends_with("_zh");
            // "name_i18n" gives "name" and "tags_zh" gives "tags"; a bare "_zh" gives "", which no
            // rule names.
            const auto name = i18n ? key.substr(0, key.size() - 5)
                              : zh ? key.substr(0, key.size() - 3)
                                   : key;
            const auto rule = fields.find(name);
            // Language forms exist only for bilingual fields: "cover_image_zh" is refused.
            const bool allowed = rule != fields.end() && (!(i18n || zh) || rule->second.bilingual);
            if (!allowed)
                refuse(join(path, key),
                       "cannot be changed in the editor: only names, summaries, descriptions, "
                       "captions, tags, links, stats and images can");
            if ((pass == 0) != i18n) continue;
            if (i18n)
                merge_i18n(target, name, rule->second, value, join(path, key));
            else if (zh)
                merge_i18n(target, name, rule->second, json{{"zh", value}}, join(path, key));
            else
                merge_field(target, key, rule->second, value, join(path, key));
        }
    }
}

} // namespace

void apply_presentation_patch(YAML::Node root, const json& patch) {
    if (!patch.is_object()) refuse("patch", "must be an object");
    // The editor sends the summary under `intro`; the catalogue reads it at the top level,
    // where it is written so that the edit shows.
    auto moved = patch;
    // moved is a copy, so the caller's patch is not changed. A summary key under intro replaces a
    // top-level key of the same name.
    if (auto intro = moved.find("intro"); intro != moved.end() && intro->is_object())
        for (const char* key : {"summary", "summary_i18n", "summary_zh"})
            if (intro->contains(key)) {
                moved[key] = (*intro)[key];
                intro->erase(key);
            }
    // The root rule is an object Field; its of holds the top-level members.
    merge_object(root, moved, *root_rules().of, "");
}

} // namespace qx::editor
