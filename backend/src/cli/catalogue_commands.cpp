// `quorvex list` and `quorvex show`: the catalogue read from the solution files alone (no
// database: listing must start fast).
#include <iostream>

#include "cli/cli_setting.h"
#include "cli/command_handlers.h"
#include "cli/json_text.h"
#include "cli/list_cache.h"
#include "solutions/catalogue_layers.h"
#include "solutions/localize.h"
#include "solutions/manifest.h"

namespace qx::cli {
namespace {

using nlohmann::json;

void print_inputs(const json& inputs, solutions::Lang lang, const std::string& indent) {
    // Anything other than an array, including the null given for a missing key, prints nothing.
    if (!inputs.is_array()) return;
    for (const auto& input : inputs) {
        std::cout << indent << "--input " << text_of(input, "id") << "=…  "
                  << solutions::localized_text(input, "name", lang);
        if (input.contains("default") && !input["default"].is_null())
            std::cout << " (default "
                      << (input["default"].is_string() ? input["default"].get<std::string>()
                                                       : input["default"].dump())
                      << ")";
        if (input.value("required", false)) std::cout << " [required]";
        std::cout << "\n";
    }
}

void print_solution(const solutions::Solution& solution, solutions::Lang lang) {
    const auto& summary = solution.summary_for(lang);
    std::cout << text_of(summary, "name") << " (" << solution.id << ")\n";
    if (auto text = text_of(summary, "summary"); !text.empty()) std::cout << text << "\n";
    const auto& manifest = solution.manifest;
    const auto& presets = solutions::manifest_presets(manifest);
    if (!presets.empty()) {
        std::cout << "\nPresets (--preset):\n";
        for (const auto& preset : presets)
            std::cout << "  " << text_of(preset, "id") << "  "
                      << solutions::localized_text(preset, "name", lang) << "\n";
    }
    std::cout << "\nSteps (--step):\n";
    for (const auto& step : solutions::manifest_steps(manifest)) {
        std::cout << "  " << text_of(step, "id") << "  "
                  << solutions::localized_text(step, "name", lang) << " [" << text_of(step, "type")
                  << (step.value("required", true) ? "" : ", optional") << "]\n";
        // Inputs of a step's targets print one level deeper than the step's own inputs.
        if (step.contains("targets") && step["targets"].is_object())
            for (const auto& [id, target] : step["targets"].items()) {
                std::cout << "    target " << id << ": "
                          << solutions::localized_text(target, "name", lang) << "\n";
                print_inputs(target.value("user_inputs", json()), lang, "      ");
            }
        print_inputs(step.value("user_inputs", json()), lang, "    ");
    }
}

// Every solution's summary in the language, as a JSON array text: from the cache when the
// files are unchanged, else from the catalogue (and kept for the next time).
std::string summaries(const app::Config& config, solutions::Lang lang) {
    const auto layers = solutions::catalogue_layers(config);
    const auto fingerprint = catalogue_fingerprint(layers);
    // Each language has its own cache file, because the summaries are localized.
    const auto file = config.data_dir / "cache" /
                      ("solution-list-" + std::string(solutions::lang_code(lang)) + ".json");
    // The cached text is used only when its fingerprint matches the current layers, so edited
    // solution files are read again.
    if (auto cached = cached_list(file, fingerprint)) return *cached;
    json list = json::array();
    // The catalogue is loaded only when the cache misses.
    const auto catalogue = open_catalogue(config)->catalogue();
    for (const auto& solution : catalogue->solutions)
        list.push_back(solution->summary_for(lang));
    auto text = list.dump();
    keep_list(file, fingerprint, text);
    return text;
}

} // namespace

int list_solutions(const Arguments& arguments, const app::Config& config) {
    if (!arguments.positional.empty())
        throw UsageError("unexpected argument '" + arguments.positional[0] + "'");
    const auto lang = lang_option(arguments.value("--lang"));
    const auto type = arguments.value("--type");
    const auto text = summaries(config, lang);
    // Without a type filter, the cached JSON text is printed as it is, with no parsing.
    if (arguments.flag("--json") && !type) {
        std::cout << text << "\n";
        return 0;
    }
    json listed = json::array();
    for (auto& summary : json::parse(text)) {
        // Filtering compares solution_type exactly. With --json the matches are collected and
        // printed as one array at the end.
        if (type && text_of(summary, "solution_type") != *type) continue;
        if (!arguments.flag("--json"))
            std::cout << text_of(summary, "id") << "\t" << text_of(summary, "solution_type") << "\t"
                      << text_of(summary, "name") << "\n";
        listed.push_back(std::move(summary));
    }
    if (arguments.flag("--json")) std::cout << listed.dump() << "\n";
    return 0;
}

int show_solution(const Arguments& arguments, const app::Config& config) {
    if (arguments.positional.size() != 1) throw UsageError("give one solution id");
    const auto lang = lang_option(arguments.value("--lang"));
    auto store = open_catalogue(config);
    auto solution = require_solution(*store, arguments.positional[0]);
    if (arguments.flag("--json")) {
        auto document = solution->detail_for(lang);
        // The JSON view adds the deployment section to the detail document, which the text view
        // never prints.
        document["deployment"] = solution->deployment_for(lang);
        std::cout << document.dump(2) << "\n";
    } else {
        print_solution(*solution, lang);
    }
    return 0;
}

} // namespace qx::cli
