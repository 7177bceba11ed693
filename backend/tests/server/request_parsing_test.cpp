// Query strings, Range headers, access log lines and request heads read before libsoup.
#include <gtest/gtest.h>

#include "server/access_log.h"
#include "server/byte_range.h"
#include "server/query.h"
#include "server/raw_head.h"

namespace {

using namespace qx::server;

// The pairs come out sorted by key, while the two "lang" values keep the order they appeared in.
// "+" and "%26" are decoded, a bare key gets an empty value, an empty key is kept, and the pair
// with the invalid escape "%zz" is dropped whole.
TEST(Query, DecodesPairsInOrder) {
    auto query = parse_query("lang=zh&name=a+b%26c&flag&lang=en&bad=%zz&=empty");
    // Copying into a vector makes the comparison check order as well as content.
    std::vector<std::pair<std::string, std::string>> pairs(query.begin(), query.end());
    std::vector<std::pair<std::string, std::string>> expected = {
        {"", "empty"}, {"flag", ""}, {"lang", "zh"}, {"lang", "en"}, {"name", "a b&c"}};
    EXPECT_EQ(pairs, expected);
}

TEST(ByteRange, Table) {
    struct Case {
        std::optional<std::string> header;
        RangeCheck check;
        std::uint64_t first = 0, last = 0;
    };
    // The body is 1000 bytes, so the last index is 999. An end past it is clamped, and a suffix
    // takes the final N bytes, or all of them when N exceeds the size. A start at 1000 or a zero
    // suffix is unsatisfiable. Reversed, multiple, non-byte or non-numeric ranges fall back to the
    // whole body.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, RangeCheck::whole},
             {"bytes=0-99", RangeCheck::partial, 0, 99},
             {"bytes=100-", RangeCheck::partial, 100, 999},
             {"bytes=900-5000", RangeCheck::partial, 900, 999},
             {"bytes=-50", RangeCheck::partial, 950, 999},
             {"bytes=-5000", RangeCheck::partial, 0, 999},
             {"bytes=1000-", RangeCheck::unsatisfiable},
             {"bytes=-0", RangeCheck::unsatisfiable},
             {"bytes=5-1", RangeCheck::whole},
             {"bytes=0-1,5-6", RangeCheck::whole},
             {"items=0-1", RangeCheck::whole},
             {"bytes=x-y", RangeCheck::whole},
         }) {
        auto result = parse_byte_range(c.header, 1000);
        EXPECT_EQ(result.check, c.check) << c.header.value_or("<none>");
        if (c.check == RangeCheck::partial) {
            EXPECT_EQ(result.range.first, c.first);
            EXPECT_EQ(result.range.last, c.last);
        }
    }
}

TEST(AccessLog, ShowsRequestButNotSecrets) {
    auto line = access_log_line("GET", "/api/x", "lang=en&api_key=qx_secretvalue", 200,
                                std::chrono::milliseconds(3));
    // Only the api_key value is masked. The method, path, other parameter and status stay
    // readable, in that order.
    EXPECT_NE(line.find("GET /api/x?lang=en&api_key=*** 200"), std::string::npos) << line;
    EXPECT_EQ(line.find("secretvalue"), std::string::npos);

    // Hostile lengths are cut before the line is scanned for secrets.
    auto long_line =
        access_log_line("GET", "/" + std::string(100'000, 'p'),
                        "token=" + std::string(100'000, 'q'), 414, std::chrono::milliseconds(1));
    // The two 100 000-character inputs together must shrink to under 2 200 characters, with "[…]"
    // marking where text was cut.
    EXPECT_LT(long_line.size(), 2'200u);
    EXPECT_NE(long_line.find("[…]"), std::string::npos);
    // No run of the token's characters survives, so the cut value was still masked.
    EXPECT_EQ(long_line.find("qqq"), std::string::npos);
}

// What is not a plain request head is left to libsoup (nothing parsed), never half-read.
TEST(RawHead, ParsesPlainHeadsAndLeavesTheRestToLibsoup) {
    // Header names are lowercased and the value's surrounding spaces trimmed. Repeated headers are
    // joined with ", " in arrival order, and the query is split from the path but kept undecoded.
    auto parsed = parse_raw_head("GET /api/health?x=1%202 HTTP/1.1\r\nHost:  127.0.0.1:8000 \r\n"
                                 "X-Twice: a\r\nx-twice: b\r\n\r\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->request.method, "GET");
    EXPECT_EQ(parsed->request.path, "/api/health");
    EXPECT_EQ(parsed->raw_query, "x=1%202");
    EXPECT_EQ(parsed->request.headers.at("host"), "127.0.0.1:8000");
    EXPECT_EQ(parsed->request.headers.at("x-twice"), "a, b");
    // Bare LF line ends and HTTP/1.0 are accepted.
    EXPECT_TRUE(parse_raw_head("HEAD / HTTP/1.0\n\n"));

    for (const char* head : {
             "GET /api/health HTTP/1.1\r\nHost: a\r\n",                // no end of head
             "GET /api/health\r\n\r\n",                                // no version
             "GET http://a/api/health HTTP/1.1\r\n\r\n",               // absolute form
             "GET /api/health HTTP/2.0\r\n\r\n",                       // not HTTP/1
             "GET /api/health HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", // obsolete folding
             "GET /api/health HTTP/1.1\r\nHost : a\r\n\r\n",           // space before colon
             "GET /api/health HTTP/1.1\r\nno colon\r\n\r\n",
             "G(T /api/health HTTP/1.1\r\n\r\n",
         })
        EXPECT_FALSE(parse_raw_head(head)) << head;
}

} // namespace
