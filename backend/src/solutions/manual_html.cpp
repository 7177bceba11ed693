/*
 * Renders a solution's deployment definition as one standalone printable HTML page.
 * build_manual_html parses the language's deployment document and looks up the preset, then hands
 * both to a single-use ManualWriter. ManualWriter writes the header, the preset section, each
 * shown step and a completion box, all into one stream. Every author-supplied HTML fragment passes
 * through embed_images, which turns relative image sources into base64 data URIs or, when a file
 * is too big or cannot be resolved, into the solution's asset URL. Plain text fields go through
 * escape_html; HTML fields are inserted as HTML.
 */
#include "solutions/manual_html.h"

#include <fstream>
#include <sstream>

#include "common/pattern_replace.h"
#include "server/http.h"
#include "server/mime_types.h"
#include "solutions/manifest.h"
#include "solutions/paths.h"

namespace qx::solutions {
namespace {

using nlohmann::json;
// Files above 4 MiB (4,194,304 bytes) are not inlined; embed_asset links them by asset URL
// instead.
constexpr std::uintmax_t kMaxInlineImage = 4 * 1024 * 1024;

constexpr const char* kStyle = R"css(
body { font-family: Inter, "Noto Sans CJK SC", "Helvetica Neue", Arial, sans-serif; color: #1f1f1f;
       max-width: 820px; margin: 32px auto; padding: 0 24px; line-height: 1.6; }
header { border-bottom: 3px solid #8cc63f; margin-bottom: 24px; }
h1 { margin-bottom: 4px; } .summary { color: #666; margin-top: 0; }
.meta { color: #999; font-size: 13px; }
section { margin: 24px 0; page-break-inside: avoid; }
.step h2 { border-left: 4px solid #8cc63f; padding-left: 10px; }
.subtitle { color: #666; margin-top: -8px; }
.box { border: 1px solid #e8e8e8; border-radius: 12px; padding: 12px 16px; margin: 12px 0; }
.box h4 { margin: 0 0 8px; }
.troubleshoot { background: #fff7e6; } .post-deploy, .done { background: #e8f5d6; }
table { border-collapse: collapse; width: 100%; } th, td { border: 1px solid #e8e8e8; padding: 6px 8px; text-align: left; }
img { max-width: 100%; } pre { background: #f4f7f0; padding: 12px; overflow-x: auto; border-radius: 8px; }
code { background: #f4f7f0; padding: 1px 4px; border-radius: 4px; }
@media print { body { margin: 0; max-width: none; } a { color: inherit; } }
)css";

// Initialised positionally, so each language's initialiser list must keep exactly this field
// order.
struct Labels {
    const char* preset;
    const char* devices;
    const char* step;
    const char* inputs;
    const char* input_name;
    const char* input_default;
    const char* input_note;
    const char* wiring;
    const char* troubleshoot;
    const char* after;
    const char* done;
    const char* next_steps;
    const char* optional;
};

// Any language other than zh gets the English labels.
const Labels& labels(Lang lang) {
    static const Labels en{"Preset",
                           "Devices",
                           "Step",
                           "Settings",
                           "Setting",
                           "Default",
                           "Notes",
                           "Wiring",
                           "Troubleshooting",
                           "After deployment",
                           "Deployment complete",
                           "Next steps",
                           "optional"};
    static const Labels zh{"部署方案", "设备",     "步骤", "参数",     "参数",
                           "默认值",   "说明",     "接线", "故障排查", "部署之后",
                           "部署完成", "后续步骤", "可选"};
    return lang == Lang::zh ? zh : en;
}

// Standard padded base64. Each pass packs up to three bytes into a 24-bit value and emits four
// 6-bit characters, with '=' in place of characters for missing bytes. For a 4-byte input the
// reserve is (4+2)/3*4 = 8, and the second pass has one byte left, so it ends in "==".
std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[value & 63] : '=';
    }
    return out;
}

// Empty references count as not relative and are returned unchanged. Protocol-relative "//host" is
// caught by the "/" prefix.
bool is_relative_reference(const std::string& reference) {
    for (const char* prefix : {"http://", "https://", "data:", "/", "#", "mailto:", "tel:"})
        if (reference.rfind(prefix, 0) == 0) return false;
    return !reference.empty();
}

// A solution file as a data URI; absolute asset URL when it cannot be embedded.
std::string embed_asset(const Solution& solution, const std::string& reference) {
    if (!is_relative_reference(reference)) return reference;
    try {
        // Throws HttpError for an empty path, a path leaving the solution directory or a missing
        // file. Those cases fall through to the asset URL below.
        const auto file = resolve_solution_file(solution.dir, reference);
        if (std::filesystem::file_size(file) <= kMaxInlineImage) {
            std::ifstream stream(file, std::ios::binary);
            std::ostringstream bytes;
            bytes << stream.rdbuf();
            return "data:" + server::content_type_for(file) + ";base64," + base64(bytes.str());
        }
    } catch (const http::HttpError&) {
        // Missing or refused files keep their URL; the reader sees a broken image, no more.
    }
    // Reached for oversized files and unresolved references alike. The reference is appended as
    // written; the callers escape the whole URL.
    return "/api/solutions/" + solution.id + "/assets/" + reference;
}

std::string embed_images(const Solution& solution, const std::string& html) {
    // Group 1 keeps "<img ... src=" as written, group 2 is a double-quoted value and group 3 a
    // single-quoted one. Unquoted src values do not match and are left as they are.
    static const RE2 image_source(R"re((?i)(<img\b[^>]*?\bsrc\s*=\s*)(?:"([^"']*)"|'([^"']*)'))re");
    return replace_matches(html, image_source, [&](const std::vector<std::string_view>& groups) {
        // The group of the quote style that did not match has a null data pointer, which selects
        // the other group.
        const auto reference = std::string(groups[2].data() ? groups[2] : groups[3]);
        // Always rewritten with double quotes and an escaped value, whichever quotes the source
        // used.
        return std::string(groups[1]) + "\"" + escape_html(embed_asset(solution, reference)) + "\"";
    });
}

// Missing keys and non-string values both give an empty string, which callers treat as "leave this
// out".
std::string text(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// m_out is never cleared, so each writer builds one document: construct it, call write once and
// discard it.
class ManualWriter {
public:
    ManualWriter(const Solution& solution, Lang lang)
        : m_solution(solution), m_lang(lang), m_labels(labels(lang)) {}

    // `preset`: one of `definition`'s presets, or null for all of them.
    std::string write(const json& definition, const json* preset) {
        const auto detail = m_solution.detail_for(m_lang);
        const auto name = text(detail, "name");
        // Under this Content-Security-Policy the page loads no scripts, takes styles only from
        // inline blocks and takes images only from data, http and https URLs.
        m_out << "<!DOCTYPE html>\n<html lang=\"" << lang_code(m_lang) << "\">\n<head>\n"
              << "<meta charset=\"utf-8\">\n"
              << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                 "img-src data: http: https:; style-src 'unsafe-inline'\">\n"
              << "<title>" << escape_html(name) << "</title>\n<style>" << kStyle
              << "</style>\n</head>\n<body>\n<header>\n<h1>" << escape_html(name) << "</h1>\n"
              << "<p class=\"summary\">" << escape_html(text(detail, "summary")) << "</p>\n";
        if (preset)
            m_out << "<p class=\"meta\">" << m_labels.preset << ": "
                  << escape_html(text(*preset, "name")) << "</p>\n";
        m_out << "</header>\n";
        // Steps come from the definition's "devices" array, unless a preset supplies a non-empty
        // "devices" array of its own.
        const json* steps = &definition["devices"];
        if (preset) {
            write_preset(*preset);
            if (!(*preset)["devices"].empty()) steps = &(*preset)["devices"];
        }
        // Numbers count only steps that are shown, so the printed numbering has no gaps.
        int number = 0;
        for (const auto& step : *steps)
            if (shown(step, preset)) write_step(step, ++number);
        // A preset's "completion" replaces the definition's "post_deployment". Non-object values
        // end in write_completion printing nothing.
        const auto completion = preset && preset->contains("completion")
                                    ? (*preset)["completion"]
                                    : definition.value("post_deployment", json());
        write_completion(completion);
        m_out << "</body>\n</html>\n";
        return m_out.str();
    }

private:
    // Without a preset every step is shown, and so is any step whose show_when names no preset. An
    // array matches by membership: show_when {preset: ["a","b"]} shows the step for preset "b".
    // Any other value must equal the preset id.
    static bool shown(const json& step, const json* preset) {
        if (!preset || !step.contains("show_when")) return true;
        const auto wanted = step["show_when"].value("preset", json());
        const auto id = (*preset)["id"];
        if (wanted.is_null()) return true;
        if (wanted.is_array()) return std::find(wanted.begin(), wanted.end(), id) != wanted.end();
        return wanted == id;
    }

    // The fragment is treated as HTML and not escaped; only its images are rewritten.
    void html_block(const std::string& html) { m_out << embed_images(m_solution, html) << "\n"; }

    // Empty content writes nothing, not even the heading. Headings are label constants and are
    // written unescaped.
    void box(const char* css_class, const char* heading, const std::string& html) {
        if (html.empty()) return;
        m_out << "<div class=\"box " << css_class << "\"><h4>" << heading << "</h4>\n";
        html_block(html);
        m_out << "</div>\n";
    }

    void write_preset(const json& preset) {
        const auto section = preset.value("section", json::object());
        m_out << "<section class=\"preset\">\n";
        if (!text(section, "title").empty())
            m_out << "<h2>" << escape_html(text(section, "title")) << "</h2>\n";
        html_block(text(section, "description"));
        if (const auto architecture = text(preset, "architecture_image"); !architecture.empty())
            m_out << "<img alt=\"Architecture\" src=\""
                  << escape_html(embed_asset(m_solution, architecture)) << "\">\n";
        // Only groups whose section has a description get a box. The title falls back to the
        // group's name.
        for (const auto& group : preset.value("device_groups", json::array())) {
            const auto group_section = group.value("section", json::object());
            if (text(group_section, "description").empty()) continue;
            auto title = text(group_section, "title");
            if (title.empty()) title = text(group, "name");
            m_out << "<div class=\"box\"><h4>" << m_labels.devices << ": " << escape_html(title)
                  << "</h4>\n";
            html_block(text(group_section, "description"));
            m_out << "</div>\n";
        }
        m_out << "</section>\n";
    }

    void write_wiring(const json& section) {
        const auto wiring = section.value("wiring", json::object());
        const auto image = text(wiring, "image");
        const auto steps = wiring.value("steps", json::array());
        // The wiring box is written only if there is an image or at least one step. Non-string
        // entries in "steps" are skipped.
        if (image.empty() && steps.empty()) return;
        m_out << "<div class=\"box\"><h4>" << m_labels.wiring << "</h4>\n";
        if (!image.empty())
            m_out << "<img alt=\"Wiring diagram\" src=\""
                  << escape_html(embed_asset(m_solution, image)) << "\">\n";
        m_out << "<ol>";
        for (const auto& line : steps)
            if (line.is_string())
                m_out << "<li>" << escape_html(line.get<std::string>()) << "</li>";
        m_out << "</ol></div>\n";
    }

    void write_inputs(const json& inputs) {
        // Writes nothing unless inputs is a non-empty array.
        if (!inputs.is_array() || inputs.empty()) return;
        m_out << "<table><tr><th>" << m_labels.input_name << "</th><th>" << m_labels.input_default
              << "</th><th>" << m_labels.input_note << "</th></tr>\n";
        for (const auto& input : inputs) {
            const auto fallback = input.value("default", json(""));
            // Password defaults are printed as an empty cell. Non-string defaults are printed as
            // JSON, so 8080 shows as 8080 and true as true.
            const bool secret = input.value("type", "") == "password";
            m_out << "<tr><td>"
                  << escape_html(text(input, "name").empty() ? text(input, "id")
                                                             : text(input, "name"))
                  << "</td><td><code>"
                  << escape_html(secret ? ""
                                        : (fallback.is_string() ? fallback.get<std::string>()
                                                                : fallback.dump()))
                  << "</code></td><td>" << escape_html(text(input, "description"))
                  << "</td></tr>\n";
        }
        m_out << "</table>\n";
    }

    void write_step(const json& step, int number) {
        const auto section = step.value("section", json::object());
        auto title = text(section, "title");
        if (title.empty()) title = text(step, "name");
        m_out << "<section class=\"step\">\n<h2>" << m_labels.step << " " << number << ". "
              << escape_html(title);
        // Steps count as required unless "required" is explicitly false.
        if (step.value("required", true) == false) m_out << " (" << m_labels.optional << ")";
        m_out << "</h2>\n";
        if (!text(section, "subtitle").empty())
            m_out << "<p class=\"subtitle\">" << escape_html(text(section, "subtitle")) << "</p>\n";
        write_wiring(section);
        html_block(text(section, "description"));
        write_inputs(step.value("user_inputs", json::array()));
        const auto targets = step.value("targets", json::object());
        // "targets" is an object keyed by target id. Its title falls back from the section title
        // to the target name, and then to the key.
        for (const auto& [id, target] : targets.items()) {
            const auto target_section = target.value("section", json::object());
            auto target_title = text(target_section, "title");
            if (target_title.empty()) target_title = text(target, "name");
            if (target_title.empty()) target_title = id;
            m_out << "<div class=\"box\"><h4>" << escape_html(target_title) << "</h4>\n";
            html_block(text(target_section, "description"));
            write_inputs(target.value("user_inputs", json::array()));
            box("troubleshoot", m_labels.troubleshoot, text(target_section, "troubleshoot"));
            box("post-deploy", m_labels.after, text(target_section, "post_deploy"));
            m_out << "</div>\n";
        }
        // Step-level "after deployment" comes before step-level troubleshooting, which is the
        // reverse of the order inside each target box.
        box("post-deploy", m_labels.after, text(section, "post_deploy"));
        box("troubleshoot", m_labels.troubleshoot, text(section, "troubleshoot"));
        m_out << "</section>\n";
    }

    void write_completion(const json& completion) {
        if (!completion.is_object()) return;
        const auto message = text(completion, "success_message");
        const auto next = completion.value("next_steps", json::array());
        // The section is skipped when there is neither a message nor any next steps.
        if (message.empty() && next.empty()) return;
        m_out << "<section class=\"box done\"><h2>" << m_labels.done << "</h2>\n";
        html_block(message);
        if (!next.empty()) {
            m_out << "<h4>" << m_labels.next_steps << "</h4><ul>\n";
            for (const auto& entry : next) {
                m_out << "<li><strong>" << escape_html(text(entry, "title")) << "</strong>";
                if (!text(entry, "description").empty())
                    m_out << " — " << escape_html(text(entry, "description"));
                if (!text(entry, "url").empty())
                    m_out << " <a href=\"" << escape_html(text(entry, "url")) << "\">"
                          << escape_html(text(entry, "url")) << "</a>";
                m_out << "</li>\n";
            }
            m_out << "</ul>\n";
        }
        m_out << "</section>\n";
    }

    const Solution& m_solution;
    Lang m_lang;
    const Labels& m_labels;
    std::ostringstream m_out;
};

} // namespace

// Replaces the five characters significant in element content and in quoted attribute values.
// Every other byte, including UTF-8 sequences, is copied unchanged.
std::string escape_html(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string build_manual_html(const Solution& solution, const std::string& preset_id, Lang lang) {
    // The parsed document outlives write(), which matters because `preset` points into it.
    const auto definition = solution.deployment_for(lang);
    const json* preset = nullptr;
    if (!preset_id.empty()) {
        // An empty preset_id skips the lookup, and the manual lists the definition's own steps
        // without a preset section.
        preset = find_by_id(definition["presets"], preset_id);
        if (!preset)
            throw http::HttpError(404, "Preset \"" + preset_id + "\" not found in solution \"" +
                                           solution.id + "\"");
    }
    return ManualWriter(solution, lang).write(definition, preset);
}

} // namespace qx::solutions
