// Command line and environment of the service.
#include <gtest/gtest.h>

#include "app/config.h"

namespace {

using qx::app::parse_config;
using qx::app::UsageError;

// Builds an environment lookup from a fixed map. The map is captured by value, so the lookup
// outlives the temporary argument. A missing name gives nullopt, and a name set to "" gives an
// empty string.
qx::app::Environment environment(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// Each command-line flag and QX_ variable lands in its own config field. The last argument is the
// executable path.
TEST(Config, ReadsArgumentsAndEnvironment) {
    auto config = parse_config({"--port", "4000", "--host", "0.0.0.0", "--api-enabled"},
                               environment({{"QX_DATA_DIR", "/d"},
                                            {"QX_SOLUTIONS_DIR", "/s"},
                                            {"QX_SOLUTIONS_UPDATES_DIR", "/u"},
                                            {"QX_EDITOR_ENABLED", "1"},
                                            {"QX_FRONTEND_DIR", "/f"},
                                            {"QX_FOCUS_SOLUTION_ID", "demo"}}),
                               "/opt/q/quorvex");
    EXPECT_EQ(config.port, 4000);
    EXPECT_EQ(config.host, "0.0.0.0");
    EXPECT_TRUE(config.api_enabled);
    EXPECT_TRUE(config.editor_enabled);
    EXPECT_EQ(config.data_dir, "/d");
    EXPECT_EQ(config.solutions_dir, std::filesystem::path("/s"));
    EXPECT_EQ(config.solutions_updates_dir, std::filesystem::path("/u"));
    EXPECT_EQ(config.frontend_dir, "/f");
    EXPECT_EQ(config.focus_solution_id, "demo");
}

TEST(Config, DefaultsAndSecondWaysToSetThings) {
    auto env_api = parse_config(
        {"--port=3300"},
        environment(
            {{"QX_API_ENABLED", "true"}, {"XDG_DATA_HOME", "/x"}, {"QX_EDITOR_ENABLED", "0"}}),
        "/opt/q/quorvex");
    EXPECT_EQ(env_api.port, 3300);
    EXPECT_EQ(env_api.host, "127.0.0.1");
    EXPECT_TRUE(env_api.api_enabled);
    EXPECT_FALSE(env_api.editor_enabled);
    EXPECT_EQ(env_api.data_dir, "/x/quorvex");
    // solutions_dir stays unset when no variable gives it.
    EXPECT_FALSE(env_api.solutions_dir.has_value());

    // Without XDG_DATA_HOME the data directory falls back to HOME/.local/share/quorvex. An empty
    // QX_SOLUTIONS_DIR counts as unset.
    auto home = parse_config({}, environment({{"HOME", "/h"}, {"QX_SOLUTIONS_DIR", ""}}), "/q");
    EXPECT_EQ(home.data_dir, "/h/.local/share/quorvex");
    EXPECT_FALSE(home.api_enabled);
    EXPECT_FALSE(home.solutions_dir.has_value());
}

// The port must be a plain decimal in 1..65535, so 0, 65536, "12ab" and "-1" fail. Unknown flags,
// a value attached to the boolean flag and a bare positional argument also fail.
TEST(Config, BadArgumentsAreUsageErrors) {
    auto env = environment({{"HOME", "/h"}});
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--port"},
             {"--port", "0"},
             {"--port", "65536"},
             {"--port", "12ab"},
             {"--port", "-1"},
             {"--host", "not an address"},
             {"--verbose"},
             {"--api-enabled=yes"},
             {"3260"},
         }) {
        EXPECT_THROW(parse_config(arguments, env, "/q"), UsageError) << arguments[0];
    }
    // The same empty argument list that succeeds with HOME set throws when the environment is
    // empty.
    EXPECT_THROW(parse_config({}, environment({}), "/q"), UsageError);
}

} // namespace
