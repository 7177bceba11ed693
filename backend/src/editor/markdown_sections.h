// Saving one edited part of a Markdown file: the page edits a block (the main text of the
// introduction, one preset's text of the deploy guide) and only that part of the file is
// replaced; every other section stays byte for byte as it was.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::editor {

// The whole file.
struct WholeFile {};
// The text of the deploy guide's `## Preset: … {#id}` section: below its heading, up to the
// next heading that starts a section of its own (one with a `{#id}`, or one at level 2 or
// above). The heading line is kept.
struct PresetText {
    std::string preset_id;
};
// Everything outside the level-2 sections with these titles (compared without case and
// surrounding space): the introduction's main text, whose usage notes and comparison are
// shown elsewhere on the page.
struct OutsideSections {
    std::vector<std::string> titles;
};

using MarkdownPart = std::variant<WholeFile, PresetText, OutsideSections>;

// Reads the `section` member of a save request (absent: the whole file); throws
// http::HttpError(422) for a malformed one.
MarkdownPart parse_markdown_part(const nlohmann::json& section);

// `file` with `part` replaced by `content`. Throws http::HttpError(422) when the part is not
// in the file.
std::string splice_markdown(const std::string& file, const MarkdownPart& part,
                            const std::string& content);

} // namespace qx::editor
