// Reading YAML from solution files is bounded: alias bombs, deep nesting, oversized or
// non-UTF-8 text are refused with a reason, while ordinary anchors and aliases still work.
#include <gtest/gtest.h>

#include "solutions/yaml_json.h"

namespace {

using nlohmann::json;
using qx::solutions::parse_yaml;

// Each level lists the previous one nine times: 9^levels values once expanded.
std::string alias_bomb(int levels) {
    // Level 0 holds nine plain values, and each later level lists the one before nine times.
    // alias_bomb(3) therefore expands level 3 to 9^4 = 6561 values, and alias_bomb(9) to 9^10.
    std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= levels; ++level) {
        const auto previous = "*l" + std::to_string(level - 1);
        text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i)
            text += (i ? ", " : "") + previous;
        text += "]\n";
    }
    return text;
}

std::string nested_flow(std::size_t depth) {
    // The sequences hang under the top-level mapping key deep, so the document is one level deeper
    // than depth.
    return "deep: " + std::string(depth, '[') + std::string(depth, ']') + "\n";
}

std::string nested_block(std::size_t depth) {
    // Each line is indented one space more than the one before. nested_block(2) gives "k:\n k:\n
    // k: v\n".
    std::string text;
    for (std::size_t level = 0; level < depth; ++level)
        text += std::string(level, ' ') + "k:\n";
    return text + std::string(depth, ' ') + "k: v\n";
}

// Returns the parse error's message, or an empty string when parsing succeeds, so a caller can
// both match the reason and detect acceptance.
std::string refusal(const std::string& text) {
    try {
        parse_yaml(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(YamlLimits, HostileDocumentsAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // Each case gives a fragment expected in the message. The alias case keeps each piece within
    // the limit, 40 levels in the anchor and 30 around the alias, but reaches 70 once the alias is
    // expanded.
    const std::vector<Case> cases = {
        {"alias bomb", alias_bomb(9), "values once its aliases are expanded"},
        {"100,000 nested flow sequences", nested_flow(100000), "nested deeper than 64"},
        {"65 nested flow sequences", nested_flow(65), "nested deeper than 64"},
        {"65 nested block mappings", nested_block(65), "nested deeper than 64"},
        {"alias that nests past the limit",
         "a: &a " + std::string(40, '[') + std::string(40, ']') + "\nb: " + std::string(30, '[') +
             "*a" + std::string(30, ']') + "\n",
         "nested deeper than 64"},
        {"text over a megabyte", "k: " + std::string(1024 * 1024, 'x') + "\n", "larger than"},
        {"invalid UTF-8", "name: caf\xe9\n", "not valid UTF-8"},
        {"alias of an unknown anchor", "a: *nowhere\n", "yaml"},
        {"map as a key", "? {a: b}\n: c\n", "mapping keys must be plain text"},
    };
    for (const auto& c : cases) {
        const auto reason = refusal(c.text);
        // The sentinel "yaml" only requires some refusal; its wording is not checked.
        if (std::string(c.reason) == "yaml")
            EXPECT_FALSE(reason.empty()) << c.what;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        // Whatever the case, no message may name the yaml-cpp library.
        EXPECT_EQ(reason.find("yaml-cpp"), std::string::npos) << c.what << ": " << reason;
    }
}

TEST(YamlLimits, OrdinaryAnchorsAndNestingWithinTheLimitsLoad) {
    const auto value = parse_yaml(R"(
defaults: &defaults {port: 8080, host: "127.0.0.1"}
name: &name Demo
steps:
  - *defaults
  - {config: *defaults, title: *name}
)");
    // An alias of a flow mapping becomes a full copy of that mapping in the JSON result.
    EXPECT_EQ(value["steps"][0], json({{"port", 8080}, {"host", "127.0.0.1"}}));
    EXPECT_EQ(value["steps"][1]["config"]["port"], 8080);
    EXPECT_EQ(value["steps"][1]["title"], "Demo");
    EXPECT_NO_THROW(parse_yaml(alias_bomb(3))); // 9^4 values: within the limit
    EXPECT_NO_THROW(parse_yaml(nested_flow(63)));
    EXPECT_NO_THROW(parse_yaml(nested_block(63)));
    // An empty document parses to null instead of throwing.
    EXPECT_TRUE(parse_yaml("").is_null());
}

} // namespace
