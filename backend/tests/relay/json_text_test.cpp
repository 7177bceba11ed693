// Device output written into JSON answers: always valid JSON that reads back as the text,
// with invalid UTF-8 bytes replaced rather than passed through.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/json_text.h"

namespace {

using namespace std::string_literals;

TEST(JsonText, EscapesWhatJsonNeedsAndReplacesInvalidBytes) {
    struct Case {
        std::string text;
        std::string read_back; // the text as a JSON parser gives it back
    };
    const std::string long_plain(1000, 'a');
    for (const auto& c : std::vector<Case>{
             {"", ""},
             {long_plain + "\"" + long_plain, long_plain + "\"" + long_plain},
             {"a\\b\"c\n\r\t\b\f", "a\\b\"c\n\r\t\b\f"},
             {"nul\0ctl\x01\x1f"s, "nul\0ctl\x01\x1f"s},
             {"ü€😀 中文 mixed 12345678", "ü€😀 中文 mixed 12345678"},
             {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
             {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},           // unfinished at the end
             {"\xC0\xAF overlong", "\xEF\xBF\xBD\xEF\xBF\xBD overlong"}, // overlong '/'
             {"\xED\xA0\x80 surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
             {"\xF4\x90\x80\x80 too big",
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD too big"},
             {"12345678\x80"
              "abcdefg\"",
              "12345678\xEF\xBF\xBD"
              "abcdefg\""},
         }) {
        auto encoded = qx::json_string(c.text);
        auto parsed = nlohmann::json::parse(encoded, nullptr, false);
        ASSERT_TRUE(parsed.is_string()) << encoded;
        EXPECT_EQ(parsed.get<std::string>(), c.read_back) << encoded;
    }
}

// Plain text is scanned many bytes at a time (blocks of 64, then of 16): a byte that needs
// care is found wherever it falls in such a block, and at the end of the text after the
// last whole block.
TEST(JsonText, FindsWhatNeedsCareAtEveryPlaceOfABlock) {
    constexpr std::size_t kLength = 150; // two blocks of 64, one of 16 and a few bytes
    for (const std::string special : {"\"", "\\", "\x01", "\x1f", "\xff", "\xC3\xA9"}) {
        for (std::size_t at = 0; at <= kLength; ++at) {
            const std::string text =
                std::string(at, 'a') + special + std::string(kLength - at, 'b');
            EXPECT_EQ(qx::json_plain_length(text), at) << at;
            auto parsed = nlohmann::json::parse(qx::json_string(text), nullptr, false);
            ASSERT_TRUE(parsed.is_string()) << at;
            EXPECT_EQ(parsed.get<std::string>(),
                      special == "\xff"
                          ? std::string(at, 'a') + "\xEF\xBF\xBD" + std::string(kLength - at, 'b')
                          : text)
                << at;
        }
    }
    EXPECT_EQ(qx::json_plain_length(std::string(37, ' ') + "~\x7f"), 39u); // DEL is plain
}

TEST(JsonText, PiecesEndBeforeAnUnfinishedCharacter) {
    for (const auto& [text, length] : std::vector<std::pair<std::string, std::size_t>>{
             {"", 0},
             {"abc", 3},
             {"a\xC3", 1},             // é cut after its lead byte
             {"a\xC3\xA9", 3},         // é whole
             {"a\xF0\x9F\x98", 1},     // 😀 missing its last byte
             {"a\xF0\x9F\x98\x80", 5}, // 😀 whole
             {"a\x80\x80\x80\x80", 5}, // stray continuation bytes: nothing to wait for
         })
        EXPECT_EQ(qx::complete_prefix_length(text), length) << text;
}

} // namespace
