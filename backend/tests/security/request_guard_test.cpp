// Request checks: Host header (DNS rebinding), Origin, loopback detection, key headers.
#include <gtest/gtest.h>

#include "security/request_guard.h"

namespace {

using namespace qx::security;

TEST(HostGuard, AcceptsOnlyLoopbackNamesWithOurPortUnlessAnyNameIsAllowed) {
    struct Case {
        std::optional<std::string> host;
        bool any_name;
        int status; // 0: accepted
    };
    for (const auto& c : std::vector<Case>{
             {"127.0.0.1:3260", false, 0},
             {"localhost:3260", false, 0},
             {"LOCALHOST:3260", false, 0},
             {"[::1]:3260", false, 0},
             {"127.0.0.1:3261", false, 403},
             {"127.0.0.1", false, 403},
             {"evil.example:3260", false, 403},
             {"localhost.evil.example:3260", false, 403},
             {"192.168.1.10:3260", false, 403},
             {"192.168.1.10:3260", true, 0},
             {"anything.lan", true, 0},
             {std::nullopt, false, 400},
             {"", true, 400},
             {"127.0.0.1:notaport", false, 400},
             {"[::1", false, 400},
         }) {
        auto refusal = check_host(c.host, 3260, c.any_name);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status)
            << c.host.value_or("<none>") << " any_name=" << c.any_name;
    }
}

TEST(OriginGuard, ClassifiesOrigins) {
    std::optional<std::string> host = "127.0.0.1:3260";
    EXPECT_EQ(classify_origin(std::nullopt, host), OriginKind::absent);
    EXPECT_EQ(classify_origin("app://localhost", host), OriginKind::embedded);
    EXPECT_EQ(classify_origin("http://127.0.0.1:3260", host), OriginKind::same_origin);
    EXPECT_EQ(classify_origin("http://127.0.0.1:9999", host), OriginKind::foreign);
    EXPECT_EQ(classify_origin("https://evil.example", host), OriginKind::foreign);
    EXPECT_EQ(classify_origin("null", host), OriginKind::foreign);
    EXPECT_EQ(classify_origin("app://localhost.evil", host), OriginKind::foreign);
}

TEST(Loopback, RecognisesLoopbackAddressesOnly) {
    for (auto address : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "::ffff:127.0.0.1"})
        EXPECT_TRUE(is_loopback_address(address)) << address;
    for (auto address : {"192.168.1.2", "10.0.0.1", "::ffff:10.0.0.1", "fd00::2", "", "localhost"})
        EXPECT_FALSE(is_loopback_address(address)) << address;
}

TEST(PresentedKey, ReadsXApiKeyOrBearer) {
    EXPECT_EQ(presented_key({{"x-api-key", " k1 "}}), "k1");
    EXPECT_EQ(presented_key({{"authorization", "Bearer k2"}}), "k2");
    EXPECT_EQ(presented_key({{"authorization", "bearer   k3"}}), "k3");
    EXPECT_EQ(presented_key({{"authorization", "Basic dXNlcjpwYXNz"}}), std::nullopt);
    EXPECT_EQ(presented_key({{"authorization", "Bearer "}}), std::nullopt);
    EXPECT_EQ(presented_key({}), std::nullopt);
}

} // namespace
