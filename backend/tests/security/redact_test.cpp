// Redaction of secrets from log text and query strings.
#include <gtest/gtest.h>

#include "security/redact.h"

namespace {

TEST(Redact, QueryValuesOfSecretNamesAreHidden) {
    struct Case {
        std::string query, expected;
    };
    for (const auto& c : std::vector<Case>{
             {"lang=en&include_disabled=true", "lang=en&include_disabled=true"},
             {"api_key=qx_123&lang=en", "api_key=***&lang=en"},
             {"token=abc&password=p%20w&Secret=s", "token=***&password=***&Secret=***"},
             {"flag&x=1", "flag&x=1"},
             {"", ""},
         }) {
        EXPECT_EQ(qx::security::redact_query(c.query), c.expected) << c.query;
    }
}

TEST(Redact, FreeTextLosesKeysTokensAndPasswords) {
    struct Case {
        std::string text, secret;
    };
    for (const auto& c : std::vector<Case>{
             {"Authorization: Bearer qx_0123456789abcdef0123", "qx_0123456789abcdef0123"},
             {"X-API-Key: hunter2value", "hunter2value"},
             {"sshpass -p x password=hunter2 host", "hunter2"},
             {R"({"password": "s3cr3t", "user": "pi"})", "s3cr3t"},
             {"GET /api/x?token=tok123", "tok123"},
             {"key qx_aaaaaaaaaaaaaaaaaaaaaaaa leaked", "qx_aaaaaaaaaaaaaaaaaaaaaaaa"},
         }) {
        auto redacted = qx::security::redact_text(c.text);
        EXPECT_EQ(redacted.find(c.secret), std::string::npos) << redacted;
    }
    EXPECT_EQ(qx::security::redact_text("GET /api/solutions 200"), "GET /api/solutions 200");
}

TEST(Redact, FreeTextRulesKeepWhatIsNotASecret) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"bearer", "bearer"},
        {"Bearer  , x", "Bearer  , x"},
        {"BEARER abc;def", "BEARER ***;def"},
        {"monkey=banana apple=pie", "monkey=*** apple=pie"},
        {"api_key = 'v1' other", "api_key = '***' other"},
        {"password:", "password:"},
        {"keyboard layout", "keyboard layout"},
        {"qx_0123456789abcde short", "qx_0123456789abcde short"},
        {"qx_0123456789abcdef0 x", "qx_*** x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::security::redact_text(c.text), c.expected) << c.text;
}

// Texts shaped to make a backtracking matcher recurse or retry per character.
TEST(Redact, HostileLongTextIsScannedOnceAndCut) {
    const std::string shapes[] = {
        std::string(100'000, 'a'),
        "password=" + std::string(100'000, 'x'),
        std::string(50'000, 'k') + std::string(50'000, '='),
        "/api/" + std::string(100'000, '-') + "token",
        "Bearer " + std::string(100'000, ' '),
    };
    for (const auto& text : shapes) {
        auto redacted = qx::security::redact_text(text);
        EXPECT_LE(redacted.size(), qx::security::max_redacted_text + 64);
        EXPECT_NE(redacted.find("more bytes cut"), std::string::npos);
    }
    auto secret = qx::security::redact_text("password=hunter2 " + std::string(100'000, 'z'));
    EXPECT_EQ(secret.find("hunter2"), std::string::npos);
}

TEST(Redact, KnownValuesAreMaskedEvenWhenMadeOfTheMaskCharacter) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    const Case cases[] = {
        {"login hunter2 failed for hunter2", {"hunter2"}, "login *** failed for ***"},
        {"pw=* and **", {"*"}, "pw=*** and ******"},
        {"***", {"***"}, "***"},
        {"abc", {""}, "abc"},
        {"secret-long secret", {"secret-long", "secret"}, "*** ***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::security::mask_values(c.text, c.secrets), c.expected) << c.text;
}

} // namespace
