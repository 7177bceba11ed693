/*
 * Checks that a catalogue summary matches a query only when every word of it, split on any blanks
 * and compared in any case, occurs in some text value at any depth, including tag lists and nested
 * device entries; keys such as "name" or "summary" never count, and an empty query matches
 * everything.
 */
#include <gtest/gtest.h>

#include "mcp/catalogue_search.h"

namespace {

using nlohmann::json;
using qx::mcp::query_words;
using qx::mcp::summary_matches;

TEST(CatalogueSearch, EveryWordMustOccurInTheTextsNotInTheFieldNames) {
    const json summary = {{"id", "local_web_dashboard"},
                          {"name", "Local Web Dashboard"},
                          {"summary", "A small Python dashboard"},
                          {"tags", {"web", "Demo"}},
                          {"devices", {{{"type", "local"}, {"label", "This computer"}}}}};
    struct Case {
        std::string query;
        bool matches;
    };
    for (const auto& c : std::vector<Case>{
             {"", true},
             {"DASHBOARD python", true},
             {"  web\tdemo ", true},    // tags, any case, any blanks
             {"this computer", true},   // nested values
             {"dashboard rtsp", false}, // one word missing
             {"name", false},           // a field name is not a text
             {"summary tags", false},
         })
        EXPECT_EQ(summary_matches(summary, query_words(c.query)), c.matches) << c.query;
}

} // namespace
