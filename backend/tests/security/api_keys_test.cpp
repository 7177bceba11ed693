// API key store: secrets stored only as salted hashes, verification, names unique.
#include <gtest/gtest.h>

#include "security/api_keys.h"
#include "support/service_process.h"

namespace {

using qx::security::ApiKeyStore;

TEST(ApiKeyStore, StoresOnlySaltedHashesAndVerifiesTheSecret) {
    qx::testing::TempDir dir;
    qx::store::Database db(dir.path() / "q.db");
    ApiKeyStore keys(db);
    auto first = keys.create("laptop");
    auto second = keys.create("ci");
    EXPECT_NE(first.secret, second.secret);
    EXPECT_GE(first.secret.size(), 64u);

    for (const auto& row : db.query("SELECT id, name, salt, hash, created_at FROM api_keys"))
        for (std::size_t i = 0; i < row.size(); ++i)
            EXPECT_EQ(row.text(i).find(first.secret.substr(3)), std::string::npos);
    auto salts = db.query("SELECT salt FROM api_keys");
    EXPECT_NE(salts[0].text(0), salts[1].text(0));

    EXPECT_TRUE(keys.verify(first.secret));
    EXPECT_FALSE(keys.verify(first.secret + "0"));
    EXPECT_FALSE(keys.verify(""));
    EXPECT_FALSE(keys.verify("qx_"));
    auto listed = keys.list();
    ASSERT_EQ(listed.size(), 2u);
    auto laptop =
        std::find_if(listed.begin(), listed.end(), [](auto& k) { return k.name == "laptop"; });
    EXPECT_TRUE(laptop->last_used_at.has_value());
}

TEST(ApiKeyStore, NamesAreUniqueNonEmptyAndDeletionWorksByIdOrName) {
    qx::testing::TempDir dir;
    qx::store::Database db(dir.path() / "q.db");
    ApiKeyStore keys(db);
    auto key = keys.create("one");
    EXPECT_THROW(keys.create("one"), qx::security::KeyNameTaken);
    EXPECT_THROW(keys.create(""), std::invalid_argument);
    EXPECT_THROW(keys.create(std::string(101, 'x')), std::invalid_argument);
    // The limit counts characters, not bytes: 100 Chinese characters are 300 bytes.
    std::string hundred_chinese;
    for (int i = 0; i < 100; ++i)
        hundred_chinese += "钥";
    EXPECT_NO_THROW(keys.create(hundred_chinese));
    EXPECT_THROW(keys.create(hundred_chinese + "钥"), std::invalid_argument);
    EXPECT_THROW(keys.create("caf\xe9"), std::invalid_argument);
    EXPECT_TRUE(keys.remove_by_name(hundred_chinese));
    auto two = keys.create("two");
    EXPECT_TRUE(keys.remove_by_id(key.info.id));
    EXPECT_FALSE(keys.remove_by_id(key.info.id));
    EXPECT_FALSE(keys.verify(key.secret));
    EXPECT_TRUE(keys.remove_by_name("two"));
    EXPECT_FALSE(keys.verify(two.secret));
    EXPECT_TRUE(keys.list().empty());
}

} // namespace
