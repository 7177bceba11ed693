// The project name a Docker step gives Compose: one that v1 and v2 both accept (v2 refuses
// names that do not start with a letter or digit, or hold other characters than [a-z0-9_-]).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "deploy/docker_checks.h"

namespace {

using nlohmann::json;

TEST(ComposeProject, NameIsOneBothComposeGenerationsAccept) {
    struct Case {
        json docker;
        std::string expected;
    };
    const Case cases[] = {
        {json::object(), "orvanta-my_app"},
        {json{{"project_name", "Sensor Stack.v2"}}, "sensor-stack-v2"},
        {json{{"project_name", "_-.Stack"}}, "stack"},
        {json{{"project_name", "..."}}, "orvanta-my_app"},
        {json{{"project_name", ""}}, "orvanta-my_app"},
        {json{{"project_name", 7}}, "orvanta-my_app"},
        {json{{"project_name", "9lives_-"}}, "9lives_-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::deploy::compose_project_name(c.docker, "My_App"), c.expected) << c.docker;
}

} // namespace
