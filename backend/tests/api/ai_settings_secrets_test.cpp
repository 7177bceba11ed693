// AI settings hold provider keys and tokens: answers show them masked, the database never
// holds them, and without a secret service they live in a file only the user can read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "store/secret_fields.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

std::string all_bytes_below(const fs::path& dir) {
    std::string bytes;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "secrets.json")
            bytes += qx::testing::read_text(entry.path());
    return bytes;
}

TEST(SecretFields, NamesOfKeysTokensAndPasswords) {
    for (const char* name : {"api_key", "apiKey", "API-KEY", "access_token", "password",
                             "client_secret", "key", "openai_key", "Passphrase"})
        EXPECT_TRUE(qx::store::is_secret_field(name)) << name;
    for (const char* name : {"interaction_mode", "model", "keyboard", "monkey", "lang"})
        EXPECT_FALSE(qx::store::is_secret_field(name)) << name;
}

TEST(AiSettingsSecrets, AreMaskedInAnswersAndKeptOutOfTheDatabase) {
    ServiceOptions options;
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", ""}}; // no secret service here
    ServiceProcess service(options);
    const json stored = {{"interaction_mode", "agent"},
                         {"api_key", "sk-live-123456"},
                         {"provider", {{"accessToken", "tok-987"}, {"region", "eu"}}}};
    const json masked = {{"interaction_mode", "agent"},
                         {"api_key", "********"},
                         {"provider", {{"accessToken", "********"}, {"region", "eu"}}}};
    const auto put = service.send("PUT", "/api/ai/settings", stored.dump());
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json(), masked);
    EXPECT_EQ(service.get("/api/ai/settings").json(), masked);

    // The form sends the masked value back unchanged: the secret stays.
    service.send("PUT", "/api/ai/settings", masked.dump());
    const auto secrets_file = service.data_dir() / "secrets.json";
    auto secrets = json::parse(qx::testing::read_text(secrets_file));
    EXPECT_EQ(secrets["ai_settings.api_key"], "sk-live-123456");
    EXPECT_EQ(secrets["ai_settings.provider.accessToken"], "tok-987");
    struct stat info {};
    ASSERT_EQ(::stat(secrets_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto database = all_bytes_below(service.data_dir());
    EXPECT_EQ(database.find("sk-live-123456"), std::string::npos);
    EXPECT_EQ(database.find("tok-987"), std::string::npos);

    // null removes the field and its secret.
    service.send("PUT", "/api/ai/settings", R"({"api_key": null})");
    EXPECT_FALSE(service.get("/api/ai/settings").json().contains("api_key"));
    secrets = json::parse(qx::testing::read_text(secrets_file));
    EXPECT_FALSE(secrets.contains("ai_settings.api_key"));
}

} // namespace
