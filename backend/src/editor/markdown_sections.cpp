/*
 * Saves part of a Markdown file by finding its ATX headings outside fenced code and replacing only
 * the byte range of the requested part. parse_markdown_part turns the request's section JSON into
 * one of three part kinds, and splice_markdown dispatches on it. splice_preset replaces the body
 * under one preset heading. splice_outside replaces everything except the named level-2 sections,
 * and a whole file is returned as sent. Both splicers work on byte offsets from split_lines, so
 * text outside the part is copied unchanged. as_block gives the inserted text a tidy ending.
 */
#include "editor/markdown_sections.h"

#include <algorithm>
#include <optional>
#include <re2/re2.h>

#include "server/http.h"

namespace qx::editor {
namespace {

using nlohmann::json;

struct Line {
    // Each line's end equals the next line's begin. A final line without a newline ends at
    // text.size().
    std::size_t begin = 0, end = 0; // byte range, newline included
};

struct Heading {
    std::size_t line = 0;
    int level = 0;
    std::string title; // without the marks, the trailing #s and the {#…} attributes
    std::string id;    // from {#id …}, or empty
};

std::vector<Line> split_lines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    // An empty text yields no lines, and a trailing newline adds no empty line: "a\n" gives the
    // single line {0, 2}.
    while (begin < text.size()) {
        const auto newline = text.find('\n', begin);
        const auto end = newline == std::string::npos ? text.size() : newline + 1;
        lines.push_back({begin, end});
        begin = end;
    }
    return lines;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// ATX headings outside fenced code blocks (headings inside code are text).
std::vector<Heading> find_headings(const std::string& text, const std::vector<Line>& lines) {
    // A fence may be indented by up to three spaces and may carry an info string. It closes only
    // on the same character with at least as many marks: after "```", a "~~~" line stays inside
    // the code and "````" closes it.
    static const RE2 fence(R"( {0,3}(```+|~~~+).*\r?\n?)");
    // At least one space or tab must follow the hashes, so "#tag" is text. The lazy group leaves
    // trailing blanks out of rest.
    static const RE2 atx(R"( {0,3}(#{1,6})[ \t]+(.*?)[ \t]*\r?\n?)");
    static const RE2 attributes(R"((.*?)\s*\{#([^\s}]+)[^}]*\}\s*#*)");
    std::vector<Heading> headings;
    std::string open_fence;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line(text.data() + lines[i].begin, lines[i].end - lines[i].begin);
        std::string marker;
        if (RE2::FullMatch(line, fence, &marker)) {
            if (open_fence.empty())
                open_fence = marker;
            else if (marker[0] == open_fence[0] && marker.size() >= open_fence.size())
                open_fence.clear();
            continue;
        }
        std::string hashes, rest;
        if (!open_fence.empty() || !RE2::FullMatch(line, atx, &hashes, &rest)) continue;
        Heading heading{i, static_cast<int>(hashes.size()), {}, {}};
        std::string title;
        // "Preset: Basic {#basic .x} ##" gives the title "Preset: Basic" and the id "basic".
        // Without attributes, trailing hashes are cut: "Intro ##" gives "Intro", and a rest of
        // "##" gives "" because npos + 1 wraps to 0.
        if (RE2::FullMatch(rest, attributes, &title, &heading.id))
            heading.title = trimmed(title);
        else
            heading.title = trimmed(rest.substr(0, rest.find_last_not_of("# \t") + 1));
        headings.push_back(heading);
    }
    return headings;
}

// The text put in place of a part: ends with a line break, and with a blank line when more
// of the file follows, so that it cannot run into the next heading.
std::string as_block(std::string content, bool more_follows) {
    while (!content.empty() && (content.back() == '\n' || content.back() == ' ' ||
                                content.back() == '\r' || content.back() == '\t'))
        content.pop_back();
    // Empty content in the middle of a file still leaves one line break, so the heading above is
    // followed by a blank line.
    if (content.empty()) return more_follows ? "\n" : "";
    return content + (more_follows ? "\n\n" : "\n");
}

std::string splice_preset(const std::string& file, const PresetText& part,
                          const std::string& content) {
    // Case is ignored, and either colon form written in the pattern is accepted.
    static const RE2 keyword(R"((?i)preset\s*[:：].*)");
    const auto lines = split_lines(file);
    const auto headings = find_headings(file, lines);
    // The first heading with this id and a Preset title wins; later duplicates are never edited.
    const auto found = std::find_if(headings.begin(), headings.end(), [&](const Heading& h) {
        return h.id == part.preset_id && RE2::FullMatch(h.title, keyword);
    });
    if (found == headings.end())
        throw http::HttpError(422,
                              "The file has no section for the preset \"" + part.preset_id + "\"");
    // For a level-2 preset heading, "### Notes" stays inside the part and is replaced, while "###
    // Wiring {#wiring}" or any "## …" ends it.
    const auto next = std::find_if(found + 1, headings.end(), [&](const Heading& h) {
        return !h.id.empty() || h.level <= found->level;
    });
    const auto begin = lines[found->line].end;
    const auto end = next == headings.end() ? file.size() : lines[next->line].begin;
    // The heading line is kept as it was. The inserted "\n" puts a blank line after it, and
    // content "Steps\n\n\n" in mid-file becomes "Steps\n\n".
    return file.substr(0, begin) + "\n" + as_block(content, end < file.size()) + file.substr(end);
}

// The text before the first heading of level 1 or 2, then one segment per such heading
// (empty segments left out).
struct Segment {
    std::string text;
    std::string title; // lower-case; "" for the text before the first heading
    int level = 0;
};

std::vector<Segment> split_segments(const std::string& text) {
    const auto lines = split_lines(text);
    std::vector<Segment> segments;
    std::size_t begin = 0;
    Segment next;
    for (const auto& heading : find_headings(text, lines)) {
        if (heading.level > 2) continue;
        const auto at = lines[heading.line].begin;
        // A heading at offset 0 opens no empty segment before it. next carries the title and level
        // of the heading that opened the segment now being closed.
        if (at > begin)
            segments.push_back({text.substr(begin, at - begin), next.title, next.level});
        begin = at;
        next = {{}, lower_ascii(heading.title), heading.level};
    }
    if (text.size() > begin) segments.push_back({text.substr(begin), next.title, next.level});
    return segments;
}

std::string splice_outside(const std::string& file, const OutsideSections& part,
                           const std::string& content) {
    std::vector<std::string> titles;
    for (const auto& title : part.titles)
        titles.push_back(lower_ascii(trimmed(title)));
    const auto kept = [&](const Segment& segment) {
        // Only level-2 segments can be kept. A level-1 heading with a listed title is replaced,
        // and level-3 headings never split a segment, so they travel with their kept section.
        return segment.level == 2 &&
               std::find(titles.begin(), titles.end(), segment.title) != titles.end();
    };
    const auto old_segments = split_segments(file);
    const auto new_segments = split_segments(content);
    const auto replaced = std::count_if(old_segments.begin(), old_segments.end(),
                                        [&](const Segment& s) { return !kept(s); });
    // Kept sections are copied as they are; any but the file's last ends with a line break.
    std::string result;
    // Equal counts pair segments by order, not by title. In [preface, ## Overview, ## Usage
    // (kept), ## FAQ], three new segments go to positions 0, 1 and 3.
    if (static_cast<std::size_t>(replaced) == new_segments.size()) {
        // Same outline: each edited segment goes where its original was.
        std::size_t next = 0;
        for (std::size_t i = 0; i < old_segments.size(); ++i) {
            const bool last = i + 1 == old_segments.size();
            // Each new segment except the file's last ends in a blank line, so it cannot join the
            // kept heading after it.
            result += kept(old_segments[i]) ? old_segments[i].text
                                            : as_block(new_segments[next++].text, !last);
        }
        return result;
    }
    // Another outline: the kept sections before the first replaced one stay in front of the
    // new text, the others follow it in their order.
    std::string before, after;
    bool placed = false;
    // In [preface, ## Usage (kept), ## FAQ], Usage comes after the preface, so it goes into
    // `after` and the result is the new content followed by Usage.
    for (const auto& segment : old_segments) {
        if (!kept(segment))
            placed = true;
        else
            (placed ? after : before) += segment.text;
    }
    return before + as_block(content, !after.empty()) + after;
}

} // namespace

MarkdownPart parse_markdown_part(const json& section) {
    // A missing member is null here. "preset" is looked up first, so an object holding both
    // members is treated as a preset part.
    if (section.is_null()) return WholeFile{};
    if (!section.is_object())
        throw http::HttpError(422, "section must be {preset} or {outside: [titles]}");
    if (const auto preset = section.find("preset"); preset != section.end()) {
        if (!preset->is_string() || preset->get_ref<const std::string&>().empty())
            throw http::HttpError(422, "section.preset must be a preset id");
        return PresetText{preset->get<std::string>()};
    }
    if (const auto outside = section.find("outside"); outside != section.end()) {
        OutsideSections part;
        if (!outside->is_array()) throw http::HttpError(422, "section.outside must be a list");
        for (const auto& title : *outside) {
            if (!title.is_string())
                throw http::HttpError(422, "section.outside must list section titles");
            part.titles.push_back(title.get<std::string>());
        }
        // An empty title list keeps nothing, so splice_outside replaces every segment.
        return part;
    }
    throw http::HttpError(422, "section must be {preset} or {outside: [titles]}");
}

std::string splice_markdown(const std::string& file, const MarkdownPart& part,
                            const std::string& content) {
    if (const auto* preset = std::get_if<PresetText>(&part))
        return splice_preset(file, *preset, content);
    if (const auto* outside = std::get_if<OutsideSections>(&part))
        return splice_outside(file, *outside, content);
    // WholeFile: the content is stored exactly as sent, without as_block's normalising.
    return content;
}

} // namespace qx::editor
