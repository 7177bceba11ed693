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
