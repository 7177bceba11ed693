/*
 * Parses a deploy guide's Markdown line by line into a Guide tree, and compares the structure of
 * two parsed guides. GuideParser skips lines inside fenced code using FenceTracker and turns
 * keyword headings into preset, step, target, device-group, device or block sections. Every other
 * line is appended to the text that m_sink currently points at. The open_* methods keep the
 * current preset, step, target and group pointers in step with each other, so that every section
 * lands under the right parent. render_all turns the collected Markdown into HTML only after the
 * whole file is read, and outline flattens a guide into strings that compare_guides diffs.
 */
#include "solutions/guide.h"

#include <algorithm>
#include <optional>
#include <re2/re2.h>
#include <set>
#include <sstream>

#include "solutions/markdown.h"

namespace qx::solutions {
namespace {

// content is an ordinary heading whose line stays in the current text; block is a troubleshoot or
// post_deploy section, recognised only by its id.
enum class Kind { content, preset, step, target, device_group, device_option, block };

// level is the number of leading '#' characters, from 1 to 6.
struct Heading {
    int level = 0;
    Kind kind = Kind::content;
    std::string title, id;
    std::map<std::string, std::string> attributes;
};

// When a heading has no keyword, these ids still make it a block section inside a step or target.
constexpr std::string_view kTroubleshoot = "troubleshoot";
constexpr std::string_view kPostDeploy = "post_deploy";

// "{#id key=value ...}" at the end of a heading; nullopt when the braces hold anything else.
std::optional<std::pair<std::string, std::map<std::string, std::string>>>
parse_attribute_block(const std::string& inside) {
    // Each whitespace-separated word must be either "#id" or "key=value", so "{#flash
    // type=script}" gives id "flash" and attributes {type: script}; any other word, or a second
    // #id, rejects the whole block and the braces stay in the title.
    static const RE2 token(R"(#([A-Za-z0-9_.-]+)|([a-z_]+)=([^\s]+))");
    std::string id;
    std::map<std::string, std::string> attributes;
    std::istringstream words(inside);
    for (std::string word; words >> word;) {
        std::string word_id, name, value;
        if (!RE2::FullMatch(word, token, &word_id, &name, &value)) return std::nullopt;
        if (!word_id.empty()) {
            if (!id.empty()) return std::nullopt;
            id = word_id;
        } else {
            attributes[name] = value;
        }
    }
    // The id may be empty when the braces held only attributes; open() later rejects such a
    // section heading.
    return std::make_pair(id, attributes);
}

// Matches only when the keyword is directly followed by an ASCII ':' or a full-width '：', so
// "Step: Flash" becomes "Flash" while "Step 1" or "Steps: x" leave the title unchanged and return
// false; this is also why "Device" never matches "Devices: ...".
bool strip_keyword(std::string& title, std::string_view keyword) {
    if (title.rfind(keyword, 0) != 0) return false;
    auto rest = title.substr(keyword.size());
    for (std::string_view colon : {":", "："}) {
        if (rest.rfind(colon, 0) == 0) {
            rest = rest.substr(colon.size());
            rest.erase(0, rest.find_first_not_of(" \t"));
            title = rest;
            return true;
        }
    }
    return false;
}

std::optional<Heading> parse_heading(const std::string& line) {
    // Up to three spaces of indent, 1 to 6 hashes, at least one blank before the title, and an
    // optional closing run of hashes; "#Title" without a blank is not a heading.
    static const RE2 atx(R"( {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*)");
    // Because the inner part may not contain braces, only a final brace group with nothing after
    // it is taken as the attribute block.
    static const RE2 trailing_block(R"((.*?)[ \t]*\{([^{}]*)\})");
    std::string hashes;
    Heading heading;
    if (!RE2::FullMatch(line, atx, &hashes, &heading.title)) return std::nullopt;
    heading.level = static_cast<int>(hashes.size());
    if (std::string before, inside;
        RE2::FullMatch(heading.title, trailing_block, &before, &inside)) {
        if (auto parsed = parse_attribute_block(inside)) {
            heading.title = before;
            heading.id = parsed->first;
            heading.attributes = parsed->second;
        }
    }
    // The attribute block has already been removed, so "Step: Flash {#flash}" is tested as "Step:
    // Flash"; the first keyword that matches decides the kind.
    static const std::pair<std::string_view, Kind> keywords[] = {
        {"Preset", Kind::preset},        {"Step", Kind::step},
        {"Target", Kind::target},        {"Devices", Kind::device_group},
        {"Device", Kind::device_option},
    };
    for (const auto& [keyword, kind] : keywords) {
        if (strip_keyword(heading.title, keyword)) {
            heading.kind = kind;
            return heading;
        }
    }
    if (heading.id == kTroubleshoot || heading.id == kPostDeploy) heading.kind = Kind::block;
    return heading;
}

// Tracks fenced code blocks so that "#" lines inside them are not taken for headings.
class FenceTracker {
public:
    // True when `line` is part of a fence (including its opening and closing lines).
    bool inside(const std::string& line) {
        // An opening fence is 3 or more backticks or tildes; m_open keeps its marker, so "````" is
        // closed only by a line of at least four backticks.
        static const RE2 fence(R"( {0,3}(`{3,}|~{3,}).*)");
        std::string marker;
        const bool is_fence = RE2::FullMatch(line, fence, &marker);
        if (m_open.empty()) {
            if (is_fence) m_open = marker;
            return is_fence;
        }
        // A closing line must use the same character, be at least as long as the opener, and hold
        // nothing but fence characters and blanks; a line such as "```js" inside a fence therefore
        // does not close it.
        if (is_fence && marker[0] == m_open[0] && marker.size() >= m_open.size() &&
            line.find_first_not_of(" `~\t") == std::string::npos)
            m_open.clear();
        return true;
    }

private:
    // Marker of the fence that is currently open; empty outside any fence.
    std::string m_open;
};

class GuideParser {
public:
    // parse moves m_guide out at the end, so a GuideParser serves a single parse; parse_guide
    // builds a fresh parser for each call.
    Guide parse(const std::string& markdown) {
        std::istringstream lines(markdown);
        FenceTracker fences;
        int number = 0;
        // number counts lines from 1 and is passed on to GuideError messages.
        for (std::string line; std::getline(lines, line);) {
            ++number;
            // Drops the carriage return of CRLF files so that regexes and ids do not see it.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::optional<Heading> heading;
            // Lines inside a fence never become headings, so they go to the current text
            // unchanged.
            if (!fences.inside(line)) heading = parse_heading(line);
            // A section heading's own line is not kept as text. Plain headings are kept, except a
            // level-1 heading met while text still goes to the overview, which is dropped.
            if (heading && heading->kind != Kind::content) {
                open(*heading, number);
            } else if (!(heading && heading->level == 1 && m_sink == &m_guide.overview)) {
                m_sink->append(line).append("\n");
            }
        }
        render_all();
        return std::move(m_guide);
    }

private:
    // The message shows the title with its keyword already stripped.
    void open(const Heading& heading, int line) {
        if (heading.id.empty())
            throw GuideError(line, "section heading \"" + heading.title + "\" needs an {#id}");
        switch (heading.kind) {
        case Kind::preset:
            return open_preset(heading, line);
        case Kind::step:
            return open_step(heading, line);
        case Kind::target:
            return open_target(heading, line);
        case Kind::device_group:
            return open_group(heading, line);
        case Kind::device_option:
            return open_option(heading, line);
        case Kind::block:
            return open_block(heading, line);
        case Kind::content:
            break;
        }
    }

    void open_preset(const Heading& heading, int line) {
        // Once any step sits outside a preset, presets are refused; steps after a preset go into
        // that preset, so a guide holds either top-level steps only or steps inside presets only.
        if (!m_guide.steps.empty())
            throw GuideError(line, "steps outside presets and presets cannot be mixed");
        check_unique(m_guide.presets, heading.id, line, "preset");
        m_guide.presets.push_back({heading.id, heading.title, {}, {}, {}});
        m_preset = &m_guide.presets.back();
        m_step = nullptr;
        m_target = nullptr;
        m_group = nullptr;
        m_sink = &m_preset->description;
    }

    void open_step(const Heading& heading, int line) {
        // Steps go into the most recently opened preset, or into the top-level list while none has
        // been opened.
        auto& steps = m_preset ? m_preset->steps : m_guide.steps;
        check_unique(steps, heading.id, line, "step");
        steps.push_back({heading.id, heading.title, {}, {}, {}, heading.attributes, {}});
        // push_back may move earlier steps and their targets, so m_target is cleared; m_group is
        // cleared so that a later Device heading is not attached to a group.
        m_step = &steps.back();
        m_target = nullptr;
        m_group = nullptr;
        m_sink = &m_step->description;
    }

    void open_target(const Heading& heading, int line) {
        // The check looks at m_step, which a Devices heading clears, so after a device group a
        // Target needs a new Step first.
        if (!m_step) throw GuideError(line, "a Target section must follow a Step section");
        check_unique(m_step->targets, heading.id, line, "target");
        m_step->targets.push_back({heading.id, heading.title, {}, {}, {}});
        m_target = &m_step->targets.back();
        // open_block uses this level to decide whether a block is nested under the target.
        m_target_level = heading.level;
        m_sink = &m_target->description;
    }

    void open_group(const Heading& heading, int line) {
        if (!m_preset) throw GuideError(line, "a Devices section must be inside a Preset section");
        check_unique(m_preset->device_groups, heading.id, line, "device group");
        m_preset->device_groups.push_back({heading.id, heading.title, {}, {}});
        m_group = &m_preset->device_groups.back();
        // Clearing m_step means a troubleshoot block or Target after a device group is rejected
        // instead of reaching an earlier step.
        m_step = nullptr;
        m_target = nullptr;
        m_sink = &m_group->description;
    }

    void open_option(const Heading& heading, int line) {
        if (!m_group) throw GuideError(line, "a Device section must follow a Devices section");
        // Options are keyed by ref rather than id, so check_unique cannot be used for them.
        for (const auto& option : m_group->options)
            if (option.ref == heading.id)
                throw GuideError(line, "duplicate device \"" + heading.id + "\"");
        m_group->options.push_back({heading.id, heading.title, {}});
        m_sink = &m_group->options.back().description;
    }

    void open_block(const Heading& heading, int line) {
        // A block changes only m_sink; text after it belongs to the block until the next section
        // heading.
        if (!m_step)
            throw GuideError(line, "{#" + heading.id + "} must be inside a Step or Target section");
        const bool troubleshoot = heading.id == kTroubleshoot;
        // A block belongs to the target only when nested below its heading.
        if (m_target && heading.level <= m_target_level) m_target = nullptr;
        // With a Target at level 3, a level-4 troubleshoot heading fills the target's text, while
        // a level-3 one has just cleared m_target and goes to the step, as do later blocks until
        // the next Target.
        if (m_target)
            m_sink = troubleshoot ? &m_target->troubleshoot : &m_target->post_deploy;
        else
            m_sink = troubleshoot ? &m_step->troubleshoot : &m_step->post_deploy;
    }

    // Linear scan; the first duplicate id throws with the given kind word, e.g. duplicate step
    // "flash".
    template <typename Sections>
    static void check_unique(const Sections& sections, const std::string& id, int line,
                             const char* what) {
        for (const auto& section : sections)
            if (section.id == id)
                throw GuideError(line, std::string("duplicate ") + what + " \"" + id + "\"");
    }

    // Whitespace-only text becomes an empty string rather than rendered HTML, so an empty section
    // reads as empty.
    static void render(std::string& markdown) {
        const bool blank = markdown.find_first_not_of(" \t\r\n") == std::string::npos;
        markdown = blank ? std::string() : render_markdown(markdown);
    }

    static void render_step(StepGuide& step) {
        for (auto* text : {&step.description, &step.troubleshoot, &step.post_deploy})
            render(*text);
        for (auto& target : step.targets)
            for (auto* text : {&target.description, &target.troubleshoot, &target.post_deploy})
                render(*text);
    }

    // Runs after the whole file is read, because m_sink appends raw Markdown while parsing.
    void render_all() {
        render(m_guide.overview);
        for (auto& step : m_guide.steps)
            render_step(step);
        for (auto& preset : m_guide.presets) {
            render(preset.description);
            for (auto& step : preset.steps)
                render_step(step);
            for (auto& group : preset.device_groups) {
                render(group.description);
                for (auto& option : group.options)
                    render(option.description);
            }
        }
    }

    Guide m_guide;
    PresetGuide* m_preset = nullptr;
    StepGuide* m_step = nullptr;
    TargetGuide* m_target = nullptr;
    int m_target_level = 0;
    DeviceGroupGuide* m_group = nullptr;
    // Starts at the overview, so text before the first section heading ends up there.
    std::string* m_sink = &m_guide.overview;
};

// A step's entry carries its attributes in map order, e.g. step "flash" required=false
// type=script, so differing attributes count as a difference; each target gets its own line.
void outline_steps(const std::vector<StepGuide>& steps, const std::string& prefix,
                   std::vector<std::string>& outline) {
    for (const auto& step : steps) {
        std::string entry = prefix + "step \"" + step.id + "\"";
        for (const auto& [key, value] : step.attributes)
            entry += " " + key + "=" + value;
        outline.push_back(entry);
        for (const auto& target : step.targets)
            outline.push_back(prefix + "step \"" + step.id + "\" target \"" + target.id + "\"");
    }
}

// One line per structural element, in document order.
std::vector<std::string> outline(const Guide& guide) {
    std::vector<std::string> result;
    outline_steps(guide.steps, "", result);
    // A preset's entry comes first, then its steps, then its device groups with their devices, all
    // carrying the preset prefix.
    for (const auto& preset : guide.presets) {
        const auto prefix = "preset \"" + preset.id + "\" ";
        result.push_back("preset \"" + preset.id + "\"");
        outline_steps(preset.steps, prefix, result);
        for (const auto& group : preset.device_groups) {
            result.push_back(prefix + "devices \"" + group.id + "\"");
            for (const auto& option : group.options)
                result.push_back(prefix + "devices \"" + group.id + "\" device \"" + option.ref +
                                 "\"");
        }
    }
    return result;
}

} // namespace

const PresetGuide* Guide::find_preset(const std::string& id) const {
    for (const auto& preset : presets)
        if (preset.id == id) return &preset;
    return nullptr;
}

// When preset_id names a known preset, only that preset is searched and a miss there returns
// nullptr; otherwise top-level steps are tried, then each preset in order.
const StepGuide* Guide::find_step(const std::string& step_id, const std::string& preset_id) const {
    auto in = [&](const std::vector<StepGuide>& steps) -> const StepGuide* {
        for (const auto& step : steps)
            if (step.id == step_id) return &step;
        return nullptr;
    };
    if (const auto* preset = find_preset(preset_id)) return in(preset->steps);
    if (const auto* step = in(steps)) return step;
    for (const auto& preset : presets)
        if (const auto* step = in(preset.steps)) return step;
    return nullptr;
}

Guide parse_guide(const std::string& markdown) {
    return GuideParser().parse(markdown);
}

// Entries present in one outline but not the other are reported for each side.
std::vector<std::string> compare_guides(const Guide& english, const Guide& chinese) {
    const auto en = outline(english);
    const auto zh = outline(chinese);
    std::vector<std::string> differences;
    const std::set<std::string> en_set(en.begin(), en.end()), zh_set(zh.begin(), zh.end());
    for (const auto& entry : en)
        if (!zh_set.contains(entry))
            differences.push_back(entry + " is missing in the Chinese guide");
    for (const auto& entry : zh)
        if (!en_set.contains(entry))
            differences.push_back(entry + " is missing in the English guide");
    // Only when both guides hold the same entries in a different sequence, e.g. [a, b] against [b,
    // a], is a single order message added.
    if (differences.empty() && en != zh)
        differences.push_back("the guides list their sections in a different order");
    return differences;
}

} // namespace qx::solutions
