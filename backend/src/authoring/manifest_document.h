// solution.yaml as an editable document. Edits keep the key order and the quoting of the
// author's file: a text that was quoted (or that we set) and would read back as a number,
// a boolean or null stays quoted. Comments are not kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

namespace qx::authoring {

class ManifestDocument {
public:
    // Throws http::HttpError(422) when the text is not a YAML mapping.
    static ManifestDocument parse(const std::string& text);
    static ManifestDocument load(const std::filesystem::path& file);

    std::string dump() const;

    // Sets a text at a dotted path ("intro.stats.difficulty"), creating mappings on the way.
    void set_text(const std::string& dotted_path, const std::string& value);
    // Removes the key at a dotted path when present.
    void erase(const std::string& dotted_path);
    // Replaces the value at a dotted path with a JSON value (lists, maps, texts).
    void set_json(const std::string& dotted_path, const nlohmann::json& value);
    // The text at a dotted path, or "" when absent or not a scalar.
    std::string text(const std::string& dotted_path) const;
    bool has_map(const std::string& dotted_path) const;
    // The document's root mapping, for edits that walk the tree themselves.
    YAML::Node root() { return m_root; }

private:
    explicit ManifestDocument(YAML::Node root) : m_root(std::move(root)) {}
    YAML::Node m_root;
};

// A JSON value as a YAML node: texts stay texts (quoted on output when they would read back
// as something else), numbers and booleans stay typed.
YAML::Node json_to_yaml(const nlohmann::json& value);

// Sets a bilingual value where the file keeps it: `key` + `key_zh`, or a `key_i18n` map.
// Without `zh` the Chinese value stays as it is; an empty `zh` ("" or []) removes `key_zh`,
// so that the Chinese view falls back to the English value.
void set_bilingual(ManifestDocument& document, const std::string& key, const nlohmann::json& en,
                   const std::optional<nlohmann::json>& zh);

// Fields of the management page's basic form, all as texts.
struct SolutionForm {
    std::string name, name_zh, summary, summary_zh;
    std::string category, solution_type, difficulty, estimated_time;
    // Absent from the body: the Chinese estimated time stays as it is.
    std::optional<std::string> estimated_time_zh;
};

// Reads the form from a JSON body; throws http::HttpError(422) naming the field at fault
// (missing name or summary, a value outside its vocabulary).
SolutionForm parse_solution_form(const nlohmann::json& body);

// Writes the form into the document: bilingual fields go where the file keeps them
// (`name` + `name_zh`, or a `name_i18n` map).
void apply_form(ManifestDocument& document, const SolutionForm& form);

} // namespace qx::authoring
