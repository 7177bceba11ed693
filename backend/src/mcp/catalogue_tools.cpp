// Tools that read the solutions catalogue.
#include <algorithm>

#include "mcp/catalogue_search.h"
#include "mcp/tool.h"
#include "server/schema.h"
#include "solutions/localize.h"
#include "solutions/store.h"

namespace qx::mcp {
namespace {

using nlohmann::json;

// lang defaults to en when it is absent or not a string.
solutions::Lang lang_of(const json& arguments) {
    return solutions::parse_lang(text_argument(arguments, "lang", "en"));
}

json lang_schema() {
    return schema::one_of_texts({"en", "zh"}, "Language of texts (en by default)");
}

json solution_input() {
    return schema::closed(schema::object(
        {{"solution_id", schema::text("The solution's id")}, {"lang", lang_schema()}},
        {"solution_id"}));
}

// Looks up solution_id. An id the store cannot find becomes a ToolError whose text points the
// assistant to list_solutions.
std::shared_ptr<const solutions::Solution> require(solutions::SolutionStore& store,
                                                   const json& arguments) {
    const auto id = text_argument(arguments, "solution_id");
    auto solution = store.find(id);
    if (!solution) throw ToolError("No solution with id \"" + id + "\"; list_solutions names them");
    return solution;
}

Tool list_solutions(std::shared_ptr<solutions::SolutionStore> store) {
    auto input = schema::closed(schema::object(
        {{"query", schema::text("Words that must all occur in a solution's texts (any case)")},
         {"category", schema::text("Only solutions of this category")},
         {"lang", lang_schema()}}));
    return {"list_solutions",
            "List or search solutions",
            "The solutions catalogue: id, name, summary, category, tags and devices of each. "
            "Without arguments it is the whole catalogue, as the app's list shows it.",
            input,
            true,
            nullptr,
            [store](const json& arguments) -> ToolText {
                const auto lang = lang_of(arguments);
                const auto query = text_argument(arguments, "query");
                const auto category = text_argument(arguments, "category");
                // The whole catalogue is the cached list the REST route serves.
                if (query.empty() && category.empty()) return store->list_json(lang, false);
                // With a category but no query, words is empty and summary_matches accepts each
                // summary, so the result is the category's solutions.
                const auto words = query_words(query);
                const auto usage = store->usage();
                auto list = json::array();
                for (const auto& solution : store->catalogue()->solutions) {
                    // The usage snapshot is taken once for the whole loop; solutions it marks
                    // disabled are left out, as the cached full list leaves them out.
                    if (usage->disabled.contains(solution->id)) continue;
                    const auto& summary = solution->summary_for(lang);
                    // The category must equal the summary's category field exactly, including
                    // case. A summary without that field reads as an empty category and never
                    // matches here.
                    if (!category.empty() && summary.value("category", "") != category) continue;
                    if (summary_matches(summary, words)) list.push_back(summary);
                }
                // Returns compact JSON text of the matching summaries, in catalogue order.
                return list.dump();
            }};
}

Tool get_solution(std::shared_ptr<solutions::SolutionStore> store) {
    return {"get_solution",
            "Solution details",
            "One solution in full: description, media, devices, links and presets.",
            solution_input(),
            true,
            nullptr,
            [store](const json& arguments) {
                return require(*store, arguments)->detail_text_for(lang_of(arguments));
            }};
}

Tool get_deploy_guide(std::shared_ptr<solutions::SolutionStore> store) {
    return {"get_deploy_guide",
            "Deploy guide",
            "What deploying a solution takes: its presets, its steps with their targets and "
            "inputs, and the guide texts. start_deployment takes these ids.",
            solution_input(),
            true,
            nullptr,
            [store](const json& arguments) {
                return require(*store, arguments)->deployment_text_for(lang_of(arguments));
            }};
}

} // namespace

// Falls back when arguments is not an object, or the member is missing or not a string. So
// {"lang": 3} gives the fallback, just as a missing lang does.
std::string text_argument(const json& arguments, const char* name, const std::string& fallback) {
    if (!arguments.is_object() || !arguments.contains(name) || !arguments[name].is_string())
        return fallback;
    return arguments[name].get<std::string>();
}

// The three tools share one store pointer, and each lambda holds its own copy, so the store stays
// alive as long as any of the tools does.
std::vector<Tool> catalogue_tools(Services services) {
    auto store = services.ctx.solutions;
    return {list_solutions(store), get_solution(store), get_deploy_guide(store)};
}

} // namespace qx::mcp
