// Bilingual fields and the YAML reading they start from.
#include <gtest/gtest.h>

#include "solutions/localize.h"
#include "solutions/yaml_json.h"

using namespace qx::solutions;
using nlohmann::json;

namespace {

// "_zh" and "_i18n" hold the Chinese value. localize writes the chosen language's value under the
// plain key, adds a name_i18n map with both languages, and drops the "_zh" key. Objects nested in
// arrays, and whole lists, are localised too. summary and title come out the same in both
// languages.
TEST(Localize, PicksTheLanguageAndKeepsTheMap) {
    const auto source = json::parse(R"({
        "name": "Camera", "name_zh": "摄像头",
        "badge": "New", "badge_i18n": {"zh": "新"},
        "summary": "Only English", "summary_zh": "",
        "tags": ["a"], "tags_zh": ["甲"],
        "nested": [{"label": "L", "label_zh": "标"}],
        "title_zh": "仅中文"
    })");
    const struct {
        Lang lang;
        const char* name;
        const char* badge;
        const char* label;
        const char* tag;
    } cases[] = {{Lang::en, "Camera", "New", "L", "a"}, {Lang::zh, "摄像头", "新", "标", "甲"}};
    for (const auto& test : cases) {
        const auto out = localize(source, test.lang);
        EXPECT_EQ(out["name"], test.name);
        EXPECT_EQ(out["name_i18n"], json({{"en", "Camera"}, {"zh", "摄像头"}}));
        EXPECT_FALSE(out.contains("name_zh"));
        EXPECT_EQ(out["badge"], test.badge);
        EXPECT_EQ(out["nested"][0]["label"], test.label);
        EXPECT_EQ(out["tags"][0], test.tag);
        EXPECT_EQ(out["summary"], "Only English"); // an empty translation falls back
        EXPECT_EQ(out["title"], "仅中文");         // a field only written in Chinese
    }
}

// "zh" and a regional code such as "zh-CN" give Chinese. Any other code, the empty one included,
// falls back to English.
TEST(Localize, ParsesLanguageCodes) {
    EXPECT_EQ(parse_lang("zh"), Lang::zh);
    EXPECT_EQ(parse_lang("zh-CN"), Lang::zh);
    EXPECT_EQ(parse_lang("en"), Lang::en);
    EXPECT_EQ(parse_lang(""), Lang::en);
    EXPECT_EQ(parse_lang("fr"), Lang::en);
}

// Only unquoted scalars get types, and only in core-schema forms: "yes" stays text, "~" and an
// empty value become null, and "1.2.3" is text because it is no number. An unclosed flow sequence
// throws std::runtime_error.
TEST(YamlJson, TypesOnlyPlainScalarsOfTheCoreSchema) {
    const auto value = parse_yaml(R"(
quoted_port: "8080"
port: 8080
ratio: 0.5
answer: yes
flag: true
quoted_flag: "true"
nothing: ~
empty:
text: 1.2.3
list: [a, 2]
)");
    EXPECT_EQ(value["quoted_port"], "8080");
    EXPECT_EQ(value["port"], 8080);
    EXPECT_EQ(value["ratio"], 0.5);
    EXPECT_EQ(value["answer"], "yes");
    EXPECT_EQ(value["flag"], true);
    EXPECT_EQ(value["quoted_flag"], "true");
    EXPECT_TRUE(value["nothing"].is_null());
    EXPECT_TRUE(value["empty"].is_null());
    EXPECT_EQ(value["text"], "1.2.3");
    EXPECT_EQ(value["list"], json({"a", 2}));
    EXPECT_THROW(parse_yaml("a: [1, 2\nb: c"), std::runtime_error);
}

} // namespace
