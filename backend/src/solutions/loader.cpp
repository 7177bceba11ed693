// Reading one solution directory into a Solution.
#include <fstream>
#include <sstream>

#include "common/utf8.h"
#include "solutions/documents.h"
#include "solutions/manifest.h"
#include "solutions/markdown.h"
#include "solutions/solution.h"
#include "solutions/yaml_json.h"

namespace qx::solutions {
namespace {

namespace fs = std::filesystem;

// Solution texts are read whole and served as JSON text: bounded, and UTF-8 only.
constexpr std::uintmax_t kMaxTextBytes = 4 * 1024 * 1024;

// Returns nullopt when the file cannot be sized or opened, but throws for a file over 4 MiB or one
// that is not UTF-8, so those count as errors rather than absences; the size is checked before
// anything is read.
std::optional<std::string> read_text(const fs::path& dir, const std::string& relative) {
    const auto file = dir / relative;
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    if (size > kMaxTextBytes)
        throw SolutionError(relative + ": the file is larger than " +
                            std::to_string(kMaxTextBytes) + " bytes");
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream content;
    content << stream.rdbuf();
    auto text = content.str();
    if (!is_valid_utf8(text)) throw SolutionError(relative + ": the file is not valid UTF-8 text");
    return text;
}

// Turns a missing or unreadable file into a SolutionError that names its path.
std::string read_required(const fs::path& dir, const std::string& relative) {
    auto text = read_text(dir, relative);
    if (!text) throw SolutionError(relative + ": file is missing or unreadable");
    return *text;
}

Guide parse_guide_file(const std::string& text, const std::string& relative) {
    try {
        return parse_guide(text);
    } catch (const GuideError& error) {
        throw SolutionError(relative + ": " + error.what());
    }
}

} // namespace

// The manifest is read, parsed and checked before any other file, so later steps can rely on its
// id, steps and presets.
Solution load_solution(const fs::path& dir, const std::string& layer) {
    Solution solution;
    const auto manifest_text = read_required(dir, "solution.yaml");
    solution.dir = fs::canonical(dir);
    solution.layer = layer;
    // A SolutionError from the YAML parser passes through unchanged; any other exception is
    // wrapped with the file name.
    try {
        solution.manifest = parse_yaml(manifest_text);
    } catch (const SolutionError&) {
        throw;
    } catch (const std::exception& error) {
        throw SolutionError(std::string("solution.yaml: ") + error.what());
    }
    check_manifest(solution.manifest, dir.filename().string());
    solution.id = solution.manifest["id"].get<std::string>();
    solution.order = solution.manifest.value("order", 1000);

    const auto description = read_required(dir, "intro/description.md");
    const auto description_zh = read_text(dir, "intro/description_zh.md");
    solution.description_html[0] = render_markdown(description);
    // A missing Chinese description falls back to the English Markdown.
    solution.description_html[1] = render_markdown(description_zh.value_or(description));

    const auto guide_text = read_required(dir, "deploy/guide.md");
    const auto guide_zh_text = read_text(dir, "deploy/guide_zh.md");
    auto& [english, chinese] = solution.guides;
    english = parse_guide_file(guide_text, "deploy/guide.md");
    check_guide_against_manifest(english, solution.manifest, "deploy/guide.md");
    if (guide_zh_text) {
        chinese = parse_guide_file(*guide_zh_text, "deploy/guide_zh.md");
        check_guide_against_manifest(chinese, solution.manifest, "deploy/guide_zh.md");
        solution.guide_warnings = compare_guides(english, chinese);
    } else {
        // Without a Chinese guide the English one is copied, the comparison is skipped and a
        // warning is recorded instead.
        chinese = english;
        solution.guide_warnings.push_back("Chinese guide not found (deploy/guide_zh.md)");
    }
    // Runs last because it needs the checked manifest and both guides.
    build_documents(solution);
    return solution;
}

} // namespace qx::solutions
