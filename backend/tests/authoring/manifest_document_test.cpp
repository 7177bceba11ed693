// Editing solution.yaml keeps what the author wrote: key order, typed values, and texts
// that only stay texts when quoted.
#include <gtest/gtest.h>

#include "authoring/manifest_document.h"
#include "server/http.h"
#include "solutions/yaml_json.h"

namespace {

using nlohmann::json;
using qx::authoring::ManifestDocument;

// Parses YAML text into a ManifestDocument, edits it by dotted path or through the solution form,
// dumps it, and rereads the dump with parse_yaml to see what a loader gets. The first test shows
// that existing key order survives and that texts such as "yes", "10", "30", "true" and "8080"
// stay strings. It also shows that false and 10 keep their types and that erasing under missing
// parents does not throw. The form tests show apply_form writing twin keys such as summary_zh or
// an i18n map to match the file, and parse_solution_form refusing empty, null, mistyped or unknown
// values with HttpError.
TEST(ManifestDocument, EditsKeepOrderTypesAndQuotedTexts) {
    auto document = ManifestDocument::parse(R"(id: demo
name: Demo
intro:
  stats: {difficulty: beginner}
  tags: [demo, "yes", "10"]
deployment:
  steps:
    - id: run
      required: false
      user_inputs:
        - {id: port, default: "8080", max: 10}
)");
    document.set_text("intro.stats.estimated_time", "30");
    document.set_text("summary", "true");
    document.set_json("intro.links", {{"wiki", ""}, {"github", "https://x.org"}});
    EXPECT_NO_THROW(document.erase("intro.nowhere.key"));
    const auto text = document.dump();
    EXPECT_LT(text.find("id: demo"), text.find("name: Demo"));
    EXPECT_LT(text.find("name: Demo"), text.find("deployment:"));

    const auto reread = qx::solutions::parse_yaml(text);
    EXPECT_EQ(reread["intro"]["tags"], json({"demo", "yes", "10"}));
    EXPECT_EQ(reread["intro"]["stats"]["estimated_time"], "30");
    EXPECT_EQ(reread["summary"], "true");
    EXPECT_EQ(reread["intro"]["links"]["wiki"], "");
    const auto& step = reread["deployment"]["steps"][0];
    EXPECT_EQ(step["required"], false);
    EXPECT_EQ(step["user_inputs"][0]["default"], "8080");
    EXPECT_EQ(step["user_inputs"][0]["max"], 10);
}

TEST(ManifestDocument, FormWritesBilingualFieldsWhereTheFileKeepsThem) {
    auto twin_keys = ManifestDocument::parse("id: a\nname: A\nname_zh: 甲\nsummary: S\n");
    auto form = qx::authoring::parse_solution_form({{"name", "New"},
                                                    {"name_i18n", ""},
                                                    {"summary", "Sum"},
                                                    {"summary_i18n", "摘要"},
                                                    {"difficulty", "advanced"},
                                                    {"estimated_time", "2h"}});
    qx::authoring::apply_form(twin_keys, form);
    auto reread = qx::solutions::parse_yaml(twin_keys.dump());
    EXPECT_EQ(reread["name"], "New");
    EXPECT_FALSE(reread.contains("name_zh")); // cleared Chinese name falls back to English
    EXPECT_EQ(reread["summary_zh"], "摘要");
    EXPECT_EQ(reread["intro"]["stats"],
              json({{"difficulty", "advanced"}, {"estimated_time", "2h"}}));

    auto map_keys = ManifestDocument::parse("id: a\nname_i18n: {en: A, zh: 甲}\n");
    qx::authoring::apply_form(map_keys, form);
    reread = qx::solutions::parse_yaml(map_keys.dump());
    EXPECT_EQ(reread["name_i18n"], json({{"en", "New"}, {"zh", ""}}));
}

TEST(ManifestDocument, FormRejectsMissingAndUnknownValues) {
    const json base = {{"name", "N"}, {"summary", "S"}};
    for (const auto& [field, value] :
         std::vector<std::pair<std::string, json>>{{"name", ""},
                                                   {"summary", nullptr},
                                                   {"category", "cooking"},
                                                   {"difficulty", "expert"},
                                                   {"solution_type", "demo"},
                                                   {"name", 5}}) {
        auto body = base;
        body[field] = value;
        EXPECT_THROW(qx::authoring::parse_solution_form(body), qx::http::HttpError)
            << field << "=" << value;
    }
}

} // namespace
