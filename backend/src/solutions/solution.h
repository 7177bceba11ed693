// One loaded solution: its files' parsed content and the JSON documents served for it,
// prepared once per language at load time so that requests only copy or serialise.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solutions/guide.h"
#include "solutions/localize.h"

namespace qx::solutions {

// A solution that cannot be loaded; the message says which file and what is wrong.
class SolutionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Solution {
    std::string id;
    std::filesystem::path dir; // canonical directory of the layer the solution came from
    std::string layer;         // "library", "updates" or "packaged"
    int order = 1000;          // catalogue position (then id)

    nlohmann::json manifest;     // solution.yaml, unlocalised (what a deployment engine reads)
    std::array<Guide, 2> guides; // by Lang
    std::array<std::string, 2> description_html; // intro/description*.md rendered, by Lang
    std::vector<std::string> guide_warnings;     // structure differences of the two guides
    std::vector<std::string> device_refs;        // devices the solution uses (catalogue filter)

    // Served documents by Lang, without the live `deployed_count` and `enabled` fields. The
    // summaries stay parsed: the catalogue list is built from them. Detail and deployment
    // documents, asked for one at a time, are kept as their JSON text (a parsed tree takes
    // several times the memory of its text, for every solution, for as long as the service
    // runs) and parsed when needed.
    std::array<nlohmann::json, 2> summary;      // element of GET /api/solutions
    std::array<std::string, 2> detail_text;     // GET /api/solutions/{id}
    std::array<std::string, 2> deployment_text; // GET /api/solutions/{id}/deployment

    const nlohmann::json& summary_for(Lang lang) const { return summary[index(lang)]; }
    const std::string& detail_text_for(Lang lang) const { return detail_text[index(lang)]; }
    const std::string& deployment_text_for(Lang lang) const { return deployment_text[index(lang)]; }
    nlohmann::json detail_for(Lang lang) const {
        return nlohmann::json::parse(detail_text_for(lang));
    }
    nlohmann::json deployment_for(Lang lang) const {
        return nlohmann::json::parse(deployment_text_for(lang));
    }
    const Guide& guide_for(Lang lang) const { return guides[index(lang)]; }

    static std::size_t index(Lang lang) { return lang == Lang::zh ? 1 : 0; }
};

// Reads and checks `dir` (solution.yaml, intro/description*.md, deploy/guide*.md).
// Throws SolutionError naming the file and the fault.
Solution load_solution(const std::filesystem::path& dir, const std::string& layer);

} // namespace qx::solutions
