// The Docker step and the devices page's local endpoints against a private Docker engine:
// a compose deployment (labels, recorded inputs), the app list, start/stop/restart, the
// configuration read back and applied by recreation, an update of a locally rebuilt tag,
// removal with and without images and volumes, image clean-up, and a stopped daemon; with
// Compose v1 and v2.
#include "docker_engine/engine_test_support.h"

namespace {

using nlohmann::json;
using qx::testing::Compose;
using qx::testing::DockerEngine;
using qx::testing::inspect;
using qx::testing::kEngineImage;
using qx::testing::ServiceProcess;

// These endpoints act on the local engine and take no connection, so posts send an empty body.
const std::string kApi = "/api/docker-devices/local/";

// Each test runs once per Compose generation, with a fresh engine and service, so no containers
// carry over between tests.
class LocalEngine : public testing::TestWithParam<Compose> {
protected:
    // If the engine failed, QX_REQUIRE_ENGINE's GTEST_SKIP returns from SetUp before an image is
    // built or a service started. first_image holds the id build_image returns, for comparison
    // after a rebuild.
    void SetUp() override {
        engine = std::make_unique<DockerEngine>(GetParam());
        QX_REQUIRE_ENGINE(*engine);
        first_image = engine->build_image(kEngineImage, "1");
        service = std::make_unique<ServiceProcess>(qx::testing::engine_service_options(*engine));
    }
    // The service is stopped before the engine it was pointed at is torn down.
    void TearDown() override {
        service.reset();
        engine.reset();
    }
    // Deploys the app the way the deploy page does; returns its container's name.
    std::string deploy(const json& inputs) {
        auto id = qx::testing::start_step(*service, "engine_app", "app_local", inputs);
        auto messages = qx::testing::follow(*service, id);
        // EXPECT rather than ASSERT: gtest's ASSERT macros only work in functions returning void,
        // and this helper returns the name.
        EXPECT_EQ(qx::testing::final_status(messages), "completed")
            << json(qx::testing::log_lines(messages)).dump(2);
        // The container is found by its solution label, not by name, because v1 and v2 name it
        // differently. Only the first line is kept, and an empty string means none was found.
        auto names = engine->docker({"ps", "-a", "--filter", "label=orvanta.solution_id=engine_app",
                                     "--format", "{{.Names}}"});
        return names.output.substr(0, names.output.find('\n'));
    }
    qx::testing::HttpResponse post(const std::string& path) {
        return service->send("POST", kApi + path, "");
    }
    // Returns the apps array and flags a non-200 answer without stopping the test.
    json apps() {
        auto answer = service->get(kApi + "managed-apps");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json()["apps"];
    }

    std::unique_ptr<DockerEngine> engine;
    std::unique_ptr<ServiceProcess> service;
    std::string first_image;
};

TEST_P(LocalEngine, DeploymentIsLabelledListedAndActedOn) {
    auto name = deploy({{"web_port", "9099"}, {"admin_password", "s3cret-pw"}, {"mode", "turbo"}});
    // Compose v1 joins name parts with '_' and v2 with '-', so the name shows which generation
    // really ran.
    ASSERT_EQ(name, qx::testing::compose_container_name(GetParam(), "web"));
    // The first character of the Compose version label is '1' under v1 and '2' under v2.
    EXPECT_EQ(inspect(*engine, name, "{{index .Config.Labels \"com.docker.compose.version\"}}")[0],
              GetParam() == Compose::v1 ? '1' : '2');
    EXPECT_EQ(inspect(*engine, name, "{{index .Config.Labels \"orvanta.managed\"}}"), "true");
    EXPECT_EQ(inspect(*engine, name, "{{index .Config.Labels \"orvanta.input.mode\"}}"), "turbo");
    // Ordinary inputs are recorded as labels (mode is turbo), but the password input must leave no
    // label.
    EXPECT_EQ(inspect(*engine, name, "{{index .Config.Labels \"orvanta.input.admin_password\"}}"),
              "")
        << "passwords are never recorded";
    EXPECT_EQ(inspect(*engine, name, "{{.HostConfig.NetworkMode}}"), "host");
    // Only host and none exist, so the host-network deployment created no network of its own.
    EXPECT_EQ(engine->docker({"network", "ls", "--format", "{{.Name}}"}).output, "host\nnone\n")
        << "no container network was made";

    // A container we did not deploy is neither listed nor reachable.
    ASSERT_EQ(
        engine->docker({"run", "-d", "--network", "host", "--name", "someone-elses", kEngineImage})
            .status,
        0);
    // someone-elses runs the same image but has no orvanta labels, so the list still holds one
    // app.
    auto listed = apps();
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(listed[0]["solution_id"], "engine_app");
    EXPECT_EQ(listed[0]["solution_name"], "Engine App");
    EXPECT_EQ(listed[0]["status"], "running");
    EXPECT_EQ(listed[0]["containers"][0]["container_name"], name);
    EXPECT_EQ(listed[0]["containers"][0]["image"], "127.0.0.1:1/qx/engine-web");
    EXPECT_EQ(listed[0]["containers"][0]["current_tag"], "v1");
    EXPECT_FALSE(listed[0]["deployed_at"].is_null());

    struct Case {
        std::string container, action;
        int status;
        std::string state_after;
    };
    // The rows run in order on the same container, so each row's state_after is the next row's
    // starting state. Stop leaves it exited, start and restart leave it running, and the foreign
    // container gets 403 and stays running.
    const Case cases[] = {
        {name, "stop", 200, "exited"},
        {name, "start", 200, "running"},
        {name, "restart", 200, "running"},
        {"someone-elses", "stop", 403, "running"},
    };
    for (const auto& c : cases) {
        auto answer =
            post("container-action?container_name=" + c.container + "&action=" + c.action);
        EXPECT_EQ(answer.status, c.status) << c.container << " " << c.action << ": " << answer.body;
        EXPECT_EQ(inspect(*engine, c.container, "{{.State.Status}}"), c.state_after)
            << c.container << " " << c.action;
    }
}

// A container with the app's solution label, made outside its Compose project, blocks the step.
// The step names that container in a notice whose fix_action is replace_containers. Deploying
// again with auto_replace_containers removes it.
TEST_P(LocalEngine, ContainersOfAnotherProjectAreReplacedOnRequest) {
    ASSERT_EQ(engine
                  ->docker({"run", "-d", "--network", "host", "--name", "older-web", "--label",
                            "orvanta.solution_id=engine_app", kEngineImage})
                  .status,
              0);
    // Started without inputs, so the deployment has no replacement permission.
    auto refused =
        qx::testing::follow(*service, qx::testing::start_step(*service, "engine_app", "app_local"));
    auto notices = qx::testing::of_type(refused, "docker_not_installed");
    ASSERT_EQ(notices.size(), 1u) << json(qx::testing::log_lines(refused)).dump(2);
    EXPECT_EQ(notices[0]["fix_action"], "replace_containers");
    EXPECT_NE(notices[0]["message"].get<std::string>().find("older-web"), std::string::npos);

    auto name = deploy({{"auto_replace_containers", true}});
    EXPECT_FALSE(name.empty());
    // A non-zero status from docker inspect means the container no longer exists.
    EXPECT_NE(engine->docker({"inspect", "older-web"}).status, 0) << "the old container is gone";
}

// The catalog gives three fields: web_port first, mode third. Saving only web_port must recreate
// the container while mode keeps turbo.
TEST_P(LocalEngine, ConfigurationIsReadBackAndAppliedByRecreation) {
    auto name = deploy({{"web_port", "9099"}, {"mode", "turbo"}});
    auto fields = service->get(kApi + "config/engine_app").json()["config"]["fields"];
    ASSERT_EQ(fields.size(), 3u) << fields;
    EXPECT_EQ(fields[0]["current_value"], "9099");
    EXPECT_EQ(fields[2]["current_value"], "turbo");

    const auto before = inspect(*engine, name, "{{.Id}}");
    auto saved = service->send("PUT", kApi + "config/engine_app",
                               json{{"values", {{"web_port", "9100"}}}}.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    auto after = apps();
    ASSERT_EQ(after.size(), 1u) << after;
    // The name is taken afresh from the list, since recreation yields a different container
    // (checked by Id below).
    const std::string recreated = after[0]["containers"][0]["container_name"];
    EXPECT_NE(inspect(*engine, recreated, "{{.Id}}"), before) << "a new container";
    EXPECT_EQ(inspect(*engine, recreated, "{{.State.Status}}"), "running");
    EXPECT_NE(inspect(*engine, recreated, "{{json .Config.Env}}").find("WEB_PORT=9100"),
              std::string::npos);
    auto again = service->get(kApi + "config/engine_app").json()["config"]["fields"];
    EXPECT_EQ(again[0]["current_value"], "9100");
    EXPECT_EQ(again[2]["current_value"], "turbo") << "an unchanged value survives";
}

TEST_P(LocalEngine, CheckUpdateRecreatesWhenTheTagWasRebuilt) {
    auto name = deploy({{"web_port", "9099"}});
    // Nothing newer: the registry cannot be reached and the local tag is unchanged.
    auto same = post("check-update?container_name=" + name);
    EXPECT_EQ(same.status, 502) << same.body;
    EXPECT_NE(same.json()["detail"].get<std::string>().find("Pulling"), std::string::npos);

    // Rebuilding the same tag with different content gives a new image id, which check-update must
    // detect and recreate from.
    const auto second_image = engine->build_image(kEngineImage, "2");
    ASSERT_NE(second_image, first_image);
    auto newer = post("check-update?container_name=" + name);
    ASSERT_EQ(newer.status, 200) << newer.body;
    EXPECT_EQ(newer.json()["updated"], true) << newer.body;
    EXPECT_EQ(newer.json()["recreated"], true) << newer.body;
    auto listed = apps();
    ASSERT_EQ(listed.size(), 1u) << listed;
    const std::string current = listed[0]["containers"][0]["container_name"];
    EXPECT_EQ(inspect(*engine, current, "{{.Image}}"), second_image);
    // The recreated container still has the web_port given at deployment.
    EXPECT_NE(inspect(*engine, current, "{{json .Config.Env}}").find("WEB_PORT=9099"),
              std::string::npos)
        << "the configuration survives the update";
}

TEST_P(LocalEngine, RemoveKeepsOrDeletesImagesAndVolumesAsAsked) {
    // Compose prefixes the app's named volume with the project name.
    const std::string volume = std::string(qx::testing::kEngineProject) + "_app-data";
    auto name = deploy({{"web_port", "9099"}});
    auto kept = post("remove-app?solution_id=engine_app&container_names=" + name +
                     "&remove_images=false&remove_volumes=false");
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(kept.json()["success"], true);
    // The app is gone from the list, while its image and volume remain because both flags were
    // false.
    EXPECT_EQ(apps(), json::array());
    EXPECT_EQ(engine->docker({"image", "inspect", kEngineImage}).status, 0);
    EXPECT_EQ(engine->docker({"volume", "inspect", volume}).status, 0);

    name = deploy({{"web_port", "9099"}});
    auto removed = post("remove-app?solution_id=engine_app&container_names=" + name +
                        "&remove_images=true&remove_volumes=true");
    ASSERT_EQ(removed.status, 200) << removed.body;
    auto answer = removed.json();
    EXPECT_EQ(answer["success"], true) << answer;
    // One entry per removed volume, each with its own success flag.
    EXPECT_EQ(answer["volumes"],
              json::parse(R"([{"volume": ")" + volume + R"(", "success": true}])"));
    ASSERT_EQ(answer["images"].size(), 1u) << answer;
    EXPECT_EQ(answer["images"][0]["success"], true) << answer;
    EXPECT_NE(engine->docker({"image", "inspect", kEngineImage}).status, 0);
    EXPECT_NE(engine->docker({"volume", "inspect", volume}).status, 0);
    // Removing an app that is no longer deployed gives 404.
    EXPECT_EQ(post("remove-app?solution_id=engine_app").status, 404);
}

TEST_P(LocalEngine, PruneRemovesUnusedImagesAndReportsTheSpace) {
    // Built with a tag no container uses, so pruning may delete it.
    engine->build_image("127.0.0.1:1/qx/unused:v1", "unused");
    auto answer = post("prune-images");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string reclaimed = answer.json()["space_reclaimed"];
    EXPECT_NE(reclaimed, "0B");
    // The reclaimed space is a size string that must be non-zero and end in a byte unit.
    EXPECT_TRUE(reclaimed.ends_with("B")) << reclaimed;
    EXPECT_NE(engine->docker({"image", "inspect", "127.0.0.1:1/qx/unused:v1"}).status, 0);
}

// With the daemon stopped, check and managed-apps answer 503 with a plain cause and the command to
// start it. The step's notice offers start_docker.
TEST_P(LocalEngine, AStoppedDaemonIsNamedInPlainWords) {
    engine->stop();
    for (const char* path : {"check", "managed-apps"}) {
        auto answer = service->get(kApi + path);
        EXPECT_EQ(answer.status, 503) << path << ": " << answer.body;
        const std::string detail = answer.json()["detail"];
        EXPECT_NE(detail.find("Docker is installed but not running"), std::string::npos) << detail;
        EXPECT_NE(detail.find("systemctl start docker"), std::string::npos) << detail;
    }
    auto id = qx::testing::start_step(*service, "engine_app", "app_local");
    auto notices = qx::testing::of_type(qx::testing::follow(*service, id), "docker_not_installed");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["fix_action"], "start_docker");
    EXPECT_NE(notices[0]["message"].get<std::string>().find("installed but not running"),
              std::string::npos)
        << notices[0];
}

// Instantiates every test twice, with the suffix v1 or v2 from compose_name.
INSTANTIATE_TEST_SUITE_P(Compose, LocalEngine, testing::ValuesIn(qx::testing::kBothComposes),
                         qx::testing::compose_name);

} // namespace
