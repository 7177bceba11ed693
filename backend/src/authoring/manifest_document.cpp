/*
 * Keeps solution.yaml as a yaml-cpp tree that is edited by dotted key paths and written back
 * through its own emitter. parse and load build the document and turn YAML errors or a root that
 * is not a mapping into HTTP 422 errors. set_json, erase, text and has_map all walk the same
 * dotted paths, and dump writes every node again, quoting texts that would read back as typed
 * values. The form helpers check a JSON body into a SolutionForm, and apply_form writes it,
 * placing bilingual values where the file already keeps them.
 */
#include "authoring/manifest_document.h"

#include <fstream>
#include <re2/re2.h>
#include <sstream>

#include "server/http.h"

namespace qx::authoring {
namespace {

using nlohmann::json;

// Splits on every dot with getline: "intro.stats.difficulty" gives three keys, "a..b" gives an
// empty middle key, and an empty path gives no keys at all.
std::vector<std::string> split_dotted(const std::string& dotted) {
    std::vector<std::string> keys;
    std::stringstream stream(dotted);
    for (std::string key; std::getline(stream, key, '.');)
        keys.push_back(key);
    return keys;
}

// Texts the YAML core schema would read back as something else when written plainly.
bool reads_as_typed(const std::string& text) {
    // Compiled once, and matched against the whole text, so "12" counts as typed but "12a" does
    // not. The leading empty alternative also counts an empty text as typed, so it is written
    // quoted rather than as an empty plain value, which YAML reads as null.
    static const RE2 typed(
        R"(|~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|)"
        R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN)|0x[0-9a-fA-F]+|0o[0-7]+)");
    return RE2::FullMatch(text, typed);
}

// Writes the tree node by node instead of streaming it whole, so that each scalar's quoting can be
// chosen. Mappings and sequences keep the order in which the tree holds their entries.
void emit(YAML::Emitter& out, const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Map:
        out << YAML::BeginMap;
        for (const auto& entry : node) {
            out << YAML::Key;
            emit(out, entry.first);
            out << YAML::Value;
            emit(out, entry.second);
        }
        out << YAML::EndMap;
        break;
    case YAML::NodeType::Sequence:
        out << YAML::BeginSeq;
        for (const auto& item : node)
            emit(out, item);
        out << YAML::EndSeq;
        break;
    case YAML::NodeType::Scalar: {
        const auto& text = node.Scalar();
        // A plain scalar of the author's file ("?") is written as it was read.
        const bool is_text = node.Tag() != "?";
        // Quoted scalars, and texts built by json_to_yaml, carry a tag other than "?", so
        // set_text("x", "true") is written as "true" in double quotes, while a JSON 3 tagged "?"
        // is written plain. A multi-line text that is not typed-looking uses literal block style
        // so its line breaks survive.
        if (is_text && reads_as_typed(text))
            out << YAML::DoubleQuoted << text;
        else if (text.find('\n') != std::string::npos)
            out << YAML::Literal << text;
        else
            out << text;
        break;
    }
    // Null and undefined nodes are both written as a YAML null.
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        out << YAML::Null;
        break;
    }
}

} // namespace

// nlohmann::json objects keep their keys sorted by default, so a map built here comes out in key
// order rather than in the order the client sent.
YAML::Node json_to_yaml(const json& value) {
    if (value.is_object()) {
        YAML::Node map(YAML::NodeType::Map);
        for (const auto& [key, item] : value.items())
            map[key] = json_to_yaml(item);
        return map;
    }
    if (value.is_array()) {
        YAML::Node sequence(YAML::NodeType::Sequence);
        for (const auto& item : value)
            sequence.push_back(json_to_yaml(item));
        return sequence;
    }
    if (value.is_null()) return YAML::Node(YAML::NodeType::Null);
    // Non-string scalars are written from dump(): true gives "true" and 1.5 gives "1.5". The "?"
    // tag makes emit write them plain, so they read back as a boolean and a number.
    YAML::Node scalar(value.is_string() ? value.get<std::string>() : value.dump());
    if (!value.is_string()) scalar.SetTag("?"); // numbers and booleans stay typed
    return scalar;
}

// An empty text loads as a null node and a root like "- a" loads as a sequence; both are refused,
// because every path method expects a mapping at the root.
ManifestDocument ManifestDocument::parse(const std::string& text) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& error) {
        throw http::HttpError(422, std::string("solution.yaml: ") + error.what());
    }
    if (!root.IsMap()) throw http::HttpError(422, "solution.yaml: the document must be a mapping");
    return ManifestDocument(root);
}

// A file that cannot be opened is reported as 404, whether it is missing or unreadable. Binary
// mode hands the bytes to parse unchanged.
ManifestDocument ManifestDocument::load(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw http::HttpError(404, "solution.yaml not found");
    std::ostringstream text;
    text << stream.rdbuf();
    return parse(text.str());
}

std::string ManifestDocument::dump() const {
    YAML::Emitter out;
    out.SetIndent(2);
    emit(out, m_root);
    // The emitter's output has no trailing newline, so one is added and the file ends with one.
    return std::string(out.c_str()) + "\n";
}

void ManifestDocument::set_json(const std::string& dotted_path, const json& value) {
    const auto keys = split_dotted(dotted_path);
    // yaml-cpp nodes are handles: reset() rebinds one without writing through it.
    YAML::Node node;
    node.reset(m_root);
    // Each intermediate key that is missing, or is not a mapping, is replaced by an empty mapping.
    // So if "intro" holds a scalar, setting "intro.stats.difficulty" discards that scalar.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        if (!node[keys[i]].IsMap()) node[keys[i]] = YAML::Node(YAML::NodeType::Map);
        YAML::Node child = node[keys[i]];
        node.reset(child);
    }
    // Assigning through the rebound handle writes into the tree that m_root shares.
    node[keys.back()] = json_to_yaml(value);
}

void ManifestDocument::set_text(const std::string& dotted_path, const std::string& value) {
    // The text becomes a JSON string, so it goes through json_to_yaml as a text: "30" stays a text
    // and is quoted on output.
    set_json(dotted_path, value);
}

void ManifestDocument::erase(const std::string& dotted_path) {
    const auto keys = split_dotted(dotted_path);
    YAML::Node node;
    node.reset(m_root);
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        // Reading through a const reference only looks keys up and never changes the tree. A
        // missing step, or one that is not a mapping, ends the erase with nothing changed.
        const YAML::Node& parent = node;
        YAML::Node child = parent[keys[i]];
        if (!child || !child.IsMap()) return;
        node.reset(child);
    }
    // Removing an absent key leaves the mapping as it was.
    if (node.IsMap()) node.remove(keys.back());
}

std::string ManifestDocument::text(const std::string& dotted_path) const {
    YAML::Node node;
    node.reset(m_root);
    for (const auto& key : split_dotted(dotted_path)) {
        // Both a missing key and a node that is not a mapping along the path answer "". So "" can
        // mean an absent value or an empty text, and a final map or sequence also answers "".
        if (!node.IsMap()) return {};
        const YAML::Node& parent = node;
        YAML::Node child = parent[key];
        if (!child) return {};
        node.reset(child);
    }
    return node.IsScalar() ? node.Scalar() : std::string();
}

// Answers true only when every step exists and the last node is a mapping. set_bilingual uses it
// to find key_i18n maps.
bool ManifestDocument::has_map(const std::string& dotted_path) const {
    YAML::Node node;
    node.reset(m_root);
    for (const auto& key : split_dotted(dotted_path)) {
        if (!node.IsMap()) return false;
        const YAML::Node& parent = node;
        YAML::Node child = parent[key];
        if (!child) return false;
        node.reset(child);
    }
    return node.IsMap();
}

namespace {

// Absent and null fields read as "". Any other non-text value, such as a number, is refused with a
// 422 that names the key, e.g. "name must be text".
std::string form_text(const json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return {};
    if (!found->is_string()) throw http::HttpError(422, std::string(key) + " must be text");
    return found->get<std::string>();
}

// `name_i18n` arrives as the Chinese text, or (from API clients) as a {zh: …} map.
std::string chinese_text(const json& body, const char* key) {
    // An object answers its "zh" member, or "" when that member is absent; any "en" member is
    // ignored here.
    const auto found = body.find(key);
    if (found != body.end() && found->is_object()) return found->value("zh", "");
    return form_text(body, key);
}

std::string one_of(const json& body, const char* key, std::initializer_list<const char*> allowed,
                   const char* fallback) {
    auto value = form_text(body, key);
    // An absent or empty value takes the fallback; any other value must equal an option exactly,
    // case included. The error lists the options, e.g. "difficulty must be one of beginner,
    // intermediate, advanced".
    if (value.empty()) return fallback;
    for (const char* option : allowed)
        if (value == option) return value;
    std::string list;
    for (const char* option : allowed)
        list += (list.empty() ? "" : ", ") + std::string(option);
    throw http::HttpError(422, std::string(key) + " must be one of " + list);
}

} // namespace

void set_bilingual(ManifestDocument& document, const std::string& key, const json& en,
                   const std::optional<json>& zh) {
    // The English value always goes at the plain key, whichever form the file uses for the Chinese
    // value.
    document.set_json(key, en);
    // When the file keeps a key_i18n map, both languages are written into it and key_zh is left
    // alone. A blank zh is stored there as given, not removed.
    if (document.has_map(key + "_i18n")) {
        document.set_json(key + "_i18n.en", en);
        if (zh) document.set_json(key + "_i18n.zh", *zh);
        return;
    }
    // With no i18n map and no zh given, only the English value changes.
    if (!zh) return;
    // json::empty() is false for every text, so "" is checked on its own.
    const bool blank = zh->is_string() ? zh->get_ref<const std::string&>().empty() : zh->empty();
    // An empty object also counts as blank, so {}, [] and "" all remove key_zh.
    if (blank)
        document.erase(key + "_zh");
    else
        document.set_json(key + "_zh", *zh);
}

SolutionForm parse_solution_form(const json& body) {
    if (!body.is_object())
        throw http::HttpError(422, "Expected a JSON object with the form fields");
    SolutionForm form;
    form.name = form_text(body, "name");
    form.summary = form_text(body, "summary");
    // The required fields are checked before the optional ones, so a body missing both name and
    // summary is refused for the name.
    if (form.name.empty()) throw http::HttpError(422, "name is required");
    if (form.summary.empty()) throw http::HttpError(422, "summary is required");
    form.name_zh = chinese_text(body, "name_i18n");
    form.summary_zh = chinese_text(body, "summary_i18n");
    form.category =
        one_of(body, "category",
               {"general", "voice_ai", "sensing", "automation", "vision", "smart_building",
                "industrial_iot", "vision_ai", "generative_ai", "ai", "security", "llm"},
               "general");
    form.solution_type = one_of(body, "solution_type", {"solution", "technical"}, "solution");
    form.difficulty =
        one_of(body, "difficulty", {"beginner", "intermediate", "advanced"}, "beginner");
    form.estimated_time = form_text(body, "estimated_time");
    if (form.estimated_time.empty()) form.estimated_time = "30min";
    // Only a key that is present sets estimated_time_zh. A null value gives "", which apply_form
    // passes on as a blank zh, and that removes intro.stats.estimated_time_zh when no i18n map
    // exists.
    if (body.contains("estimated_time_i18n"))
        form.estimated_time_zh = chinese_text(body, "estimated_time_i18n");
    return form;
}

void apply_form(ManifestDocument& document, const SolutionForm& form) {
    // The Chinese name and summary are always passed, even when empty, so an empty name_zh in the
    // form removes name_zh from the file.
    set_bilingual(document, "name", form.name, json(form.name_zh));
    set_bilingual(document, "summary", form.summary, json(form.summary_zh));
    document.set_text("category", form.category);
    document.set_text("solution_type", form.solution_type);
    document.set_text("intro.stats.difficulty", form.difficulty);
    std::optional<json> time_zh;
    if (form.estimated_time_zh) time_zh = *form.estimated_time_zh;
    set_bilingual(document, "intro.stats.estimated_time", form.estimated_time, time_zh);
}

} // namespace qx::authoring
