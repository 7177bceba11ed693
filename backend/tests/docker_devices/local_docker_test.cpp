// The devices page's local Docker endpoints against the real quorvex with the stand-in
// `docker` on PATH: the check, the app list grouped from labelled containers, container
// actions (and the refusal of containers we did not deploy), image updates, configuration,
// removal and image clean-up. The update and configure cases work on a container that a
// real deployment of the fixture solution started.
#include <gtest/gtest.h>

#include <sstream>

#include "docker_devices/stand_in_state.h"
#include "support/deployment_client.h"
#include "support/path_without.h"
#include "support/service_process.h"

namespace {

using nlohmann::json;
using qx::testing::ContainerRow;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

// Route prefix ending in a slash; every test appends its endpoint name directly.
const std::string kApi = "/api/docker-devices/local/";

class LocalDocker : public testing::Test {
protected:
    static void SetUpTestSuite() {
        state = new qx::testing::StandInState;
        ServiceOptions options;
        options.environment = {{"QX_SOLUTIONS_DIR", qx::testing::kDockerDevicesCatalog.string()},
                               {"DOCKER_STAND_IN_STATE", state->path().string()},
                               {"PATH", qx::testing::kDockerStandIn.string() + ":/usr/bin:/bin"}};
        service = new ServiceProcess(options);
    }
    static void TearDownTestSuite() {
        delete service;
        delete state;
    }
    void SetUp() override { state->reset(); }

    static qx::testing::HttpResponse post(const std::string& path, const std::string& body = "") {
        return service->send("POST", kApi + path, body);
    }
    static std::string container_state(const std::string& name) {
        // Returns the state column of the row that starts with `name` and a tab, or "" when there
        // is no such row.
        auto rows = state->read("containers");
        auto at = rows.find(name + "\t");
        if (at == std::string::npos) return "";
        std::vector<std::string> columns;
        std::string line = rows.substr(at, rows.find('\n', at) - at), column;
        std::istringstream stream(line);
        while (std::getline(stream, column, '\t'))
            columns.push_back(column);
        // The state is the fifth tab-separated column, and a row with four columns or fewer counts
        // as "running": for example, "stack-web\ta\tb\tc\texited" gives "exited".
        return columns.size() > 4 ? columns[4] : "running";
    }
    // Deploys the fixture's local stack with `web_port` the way the deploy page does.
    static void deploy_stack(const std::string& web_port, const std::string& mode = "eco") {
        // The inputs are passed as step values; `mode` is recorded by the deployment, which the
        // config test relies on.
        auto id = qx::testing::start_step(*service, "dd_stack", "stack_local",
                                          {{"web_port", web_port}, {"mode", mode}});
        auto messages = qx::testing::follow(*service, id);
        // If the deployment did not complete, the failure message prints its log lines as indented
        // JSON.
        ASSERT_EQ(qx::testing::final_status(messages), "completed")
            << json(qx::testing::log_lines(messages)).dump(2);
    }

    static inline qx::testing::StandInState* state = nullptr;
    static inline ServiceProcess* service = nullptr;
};

TEST_F(LocalDocker, CheckNamesTheMachineOrSaysWhyDockerDoesNotWork) {
    auto ok = service->get(kApi + "check");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["success"], true);
    EXPECT_EQ(ok.json()["device"]["docker_version"], "24.0.7");
    EXPECT_FALSE(ok.json()["device"]["hostname"].get<std::string>().empty());

    state->set("daemon", "stopped");
    auto stopped = service->get(kApi + "check");
    EXPECT_EQ(stopped.status, 503);
    EXPECT_NE(stopped.json()["detail"].get<std::string>().find("installed but not running"),
              std::string::npos)
        << stopped.body;
}

TEST(LocalDockerMissing, CheckAnswersWithAReadableError) {
    qx::testing::StandInState state;
    // PathWithout builds a PATH that holds neither docker nor docker-compose, so the service meets
    // a missing engine.
    qx::testing::PathWithout no_docker({"docker", "docker-compose"});
    ServiceOptions options;
    options.environment = {{"QX_SOLUTIONS_DIR", qx::testing::kDockerDevicesCatalog.string()},
                           {"DOCKER_STAND_IN_STATE", state.path().string()},
                           {"PATH", no_docker.path()}};
    ServiceProcess service(options);
    // One documented answer for a missing engine, whichever route meets it.
    for (const char* path : {"check", "managed-apps"}) {
        auto answer = service.get(kApi + path);
        EXPECT_EQ(answer.status, 503) << path << ": " << answer.body;
        EXPECT_FALSE(answer.json()["detail"].get<std::string>().empty()) << answer.body;
    }
    auto check = service.get(kApi + "check");
    EXPECT_NE(check.json()["detail"].get<std::string>().find("Docker is not installed"),
              std::string::npos)
        << check.body;
    // The health route still answers 200, so a missing engine does not bring the service down.
    EXPECT_EQ(service.get("/api/health").status, 200);
}

TEST_F(LocalDocker, ManagedAppsAreGroupedPerSolutionFromTheirLabels) {
    // Two containers belong to dd_stack, one to a solution that is not in the catalogue, and one
    // has an empty solution label and must not be listed.
    state->set_containers({
        {.name = "stack-web",
         .solution = "dd_stack",
         .image = "team/web:v1",
         .state = "exited",
         .environment = "WEB_PORT=9000",
         .ports = "127.0.0.1:9000:80/tcp",
         .created = "2026-03-02T10:00:00Z"},
        {.name = "stack-db",
         .solution = "dd_stack",
         .image = "registry.local:5000/db",
         .ports = "0.0.0.0:5432:5432/tcp",
         .created = "2026-03-01T09:00:00Z"},
        {.name = "ghost-1", .solution = "gone_solution", .state = "exited"},
        {.name = "someone-elses", .solution = ""},
    });
    auto answer = service->get(kApi + "managed-apps?lang=zh");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto apps = answer.json()["apps"];
    ASSERT_EQ(apps.size(), 2u) << apps.dump(2);

    // Apps are ordered with dd_stack first; the unknown solution falls back to its id as its name
    // and has no config fields.
    const auto& ghost = apps[1];
    EXPECT_EQ(ghost["solution_id"], "gone_solution");
    EXPECT_EQ(ghost["solution_name"], "gone_solution");
    EXPECT_EQ(ghost["status"], "exited");
    EXPECT_EQ(ghost["config_fields"], json::array());

    const auto& stack = apps[0];
    EXPECT_EQ(stack["solution_id"], "dd_stack");
    // With lang=zh, the catalogue's localized name is returned.
    EXPECT_EQ(stack["solution_name"], "传感器平台");
    // stack-db has no state set, so it counts as running, and one running container outweighs the
    // exited stack-web.
    EXPECT_EQ(stack["status"], "running") << "one running container keeps the app running";
    EXPECT_EQ(stack["device_id"], "local");
    // deployed_at is the earliest container creation time: 03-01 beats 03-02.
    EXPECT_EQ(stack["deployed_at"], "2026-03-01T09:00:00Z");
    // Ports are rewritten from "host:port:container/proto" to "host:port->container/proto" and
    // come back sorted.
    EXPECT_EQ(stack["ports"], json({"0.0.0.0:5432->5432/tcp", "127.0.0.1:9000->80/tcp"}));
    ASSERT_EQ(stack["containers"].size(), 2u);
    EXPECT_EQ(stack["containers"][0]["container_name"], "stack-db");
    EXPECT_EQ(stack["containers"][0]["image"], "registry.local:5000/db");
    // The tag is split off only after the last path part, so the colon in "registry.local:5000" is
    // not mistaken for a tag; "team/web:v1" gives "team/web" and "v1".
    EXPECT_EQ(stack["containers"][0]["current_tag"], "");
    EXPECT_EQ(stack["containers"][1]["image"], "team/web");
    EXPECT_EQ(stack["containers"][1]["current_tag"], "v1");
    ASSERT_EQ(stack["config_fields"].size(), 3u);
    EXPECT_EQ(stack["config_fields"][0]["name"], "网页端口");
    // current_value is read from the container's WEB_PORT=9000 environment.
    EXPECT_EQ(stack["config_fields"][0]["current_value"], "9000");
}

TEST_F(LocalDocker, ContainerActionsReachOnlyManagedContainers) {
    state->set_containers(
        {{.name = "stack-web", .solution = "dd_stack"}, {.name = "someone-elses", .solution = ""}});
    struct Case {
        std::string container;
        std::string action;
        int status;
        std::string state_after;
    };
    // The cases run in order against the same containers, so state_after carries over from one
    // case to the next: stop leaves "exited", then start brings it back.
    const Case cases[] = {
        {"stack-web", "stop", 200, "exited"},
        {"stack-web", "start", 200, "running"},
        {"stack-web", "restart", 200, "running"},
        {"stack-web", "kill", 422, "running"},
        {"someone-elses", "stop", 403, "running"},
        {"stack-web%3B%20docker%20stop%20someone-elses", "stop", 403, "running"},
        {"", "stop", 422, "running"},
    };
    for (const auto& c : cases) {
        auto answer =
            post("container-action?container_name=" + c.container + "&action=" + c.action);
        EXPECT_EQ(answer.status, c.status) << c.container << " " << c.action << ": " << answer.body;
        EXPECT_EQ(container_state("stack-web"), c.state_after) << c.container << " " << c.action;
        if (answer.status != 200) {
            EXPECT_TRUE(answer.json().contains("detail"));
        }
    }
    EXPECT_EQ(container_state("someone-elses"), "running");
    EXPECT_EQ(state->read("calls.log").find("stop someone-elses"), std::string::npos);
}

TEST_F(LocalDocker, CheckUpdateRecreatesOnlyWhenThePulledImageChanged) {
    // The local and registry digests are equal, so the check pulls and finds nothing new.
    state->set("images", "team/web:v1\tsha256:one\n");
    state->set("registry", "team/web:v1\tsha256:one\n");
    deploy_stack("9099");
    const std::string name = "orvanta-dd-stack-web-1";

    auto same = post("check-update?container_name=" + name);
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_EQ(same.json()["success"], true);
    EXPECT_EQ(same.json()["updated"], false);
    EXPECT_EQ(same.json()["recreated"], false);

    // A new registry digest makes the pull change the image, which triggers a recreate.
    state->set("registry", "team/web:v1\tsha256:two\n");
    auto newer = post("check-update?container_name=" + name);
    ASSERT_EQ(newer.status, 200) << newer.body;
    EXPECT_EQ(newer.json()["updated"], true) << newer.body;
    EXPECT_EQ(newer.json()["recreated"], true) << newer.body;
    EXPECT_FALSE(newer.json()["message"].get<std::string>().empty());
    // The recreated container keeps its labels, its configuration and runs the new image.
    auto calls = state->read("calls.log");
    // Only the `web` service is recreated, with --no-deps, and it still gets WEB_PORT=9099 from
    // the deployment.
    EXPECT_NE(calls.find("up -d --force-recreate --no-deps web | WEB_PORT=9099"), std::string::npos)
        << calls;
    auto apps = service->get(kApi + "managed-apps").json()["apps"];
    // Exactly one app is still listed, which shows the recreated container kept its labels.
    ASSERT_EQ(apps.size(), 1u) << apps;
    EXPECT_NE(state->read("containers").find("sha256:two"), std::string::npos);

    state->set("registry", "");
    auto unreachable = post("check-update?container_name=" + name);
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_NE(unreachable.json()["detail"].get<std::string>().find("pull access denied"),
              std::string::npos);
}

TEST_F(LocalDocker, ConfigShowsCurrentValuesAndSavingRecreatesTheApp) {
    // `mode` reaches compose only for substitution, never the container's environment: the
    // value is read back from what the deployment recorded.
    deploy_stack("9099", "turbo");
    auto config = service->get(kApi + "config/dd_stack");
    ASSERT_EQ(config.status, 200) << config.body;
    // Fields come in catalogue order: web_port, then a password field, then `mode` as text.
    auto fields = config.json()["config"]["fields"];
    ASSERT_EQ(fields.size(), 3u) << fields;
    EXPECT_EQ(fields[0]["id"], "web_port");
    EXPECT_EQ(fields[0]["current_value"], "9099");
    EXPECT_EQ(fields[0]["required"], true);
    EXPECT_EQ(fields[0]["description"], "Port of the dashboard");
    EXPECT_EQ(fields[1]["type"], "password");
    EXPECT_EQ(fields[1]["current_value"], "") << "a password is never sent back";
    EXPECT_EQ(fields[2]["type"], "text");
    EXPECT_EQ(fields[2]["current_value"], "turbo") << "recorded by the deployment";

    struct Refused {
        json body;
        int status;
    };
    // A blank port, an unknown key, an array value, and `values` that is not an object are each
    // refused with 422.
    const Refused refused[] = {
        {{{"values", {{"web_port", " "}}}}, 422},
        {{{"values", {{"unknown", "1"}}}}, 422},
        {{{"values", {{"web_port", json::array()}}}}, 422},
        {{{"values", "9100"}}, 422},
    };
    for (const auto& r : refused)
        EXPECT_EQ(service->send("PUT", kApi + "config/dd_stack", r.body.dump()).status, r.status)
            << r.body;
    // None of the refused saves reached compose.
    EXPECT_EQ(state->read("calls.log").find("--force-recreate"), std::string::npos);

    auto saved = service->send("PUT", kApi + "config/dd_stack",
                               json{{"values", {{"web_port", "9100"}}}}.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["success"], true);
    // The save recreates the whole app without --no-deps, with the new WEB_PORT.
    EXPECT_NE(state->read("calls.log").find("up -d --force-recreate | WEB_PORT=9100"),
              std::string::npos)
        << state->read("calls.log");
    auto again = service->get(kApi + "config/dd_stack").json()["config"]["fields"];
    EXPECT_EQ(again[0]["current_value"], "9100");
    // `mode` keeps its recorded value through the recreation, even though it was not part of the
    // save.
    EXPECT_EQ(again[2]["current_value"], "turbo") << "an unchanged value survives the recreation";
    EXPECT_EQ(state->read("containers").find("admin_password="), std::string::npos)
        << "passwords are never recorded";

    EXPECT_EQ(service->get(kApi + "config/not_deployed").status, 404);
}

TEST_F(LocalDocker, RemoveAppReportsEachContainerAndLeavesOthersAlone) {
    state->set_containers({
        {.name = "stack-web",
         .solution = "dd_stack",
         .image = "team/web:v1",
         .volumes = "web-data"},
        {.name = "stack-db", .solution = "dd_stack", .image = "shared/db:1"},
        {.name = "other-db", .solution = "other", .image = "shared/db:1"},
    });
    // shared/db:1 is used by both a dd_stack container and other-db, which belongs to another
    // solution.
    state->set("images", "team/web:v1\tsha256:w\nshared/db:1\tsha256:d\n");

    // other-db belongs to another solution, so the whole request is refused and no listed
    // container is removed.
    auto foreign = post("remove-app?solution_id=dd_stack&container_names=stack-web,other-db");
    EXPECT_EQ(foreign.status, 403) << foreign.body;
    EXPECT_NE(state->read("containers").find("stack-web\t"), std::string::npos)
        << "nothing is removed when one name is refused";

    // %2C is an encoded comma, so both names arrive as a single list.
    auto removed = post("remove-app?solution_id=dd_stack&container_names=stack-web%2Cstack-db"
                        "&remove_images=true&remove_volumes=true");
    ASSERT_EQ(removed.status, 200) << removed.body;
    auto answer = removed.json();
    EXPECT_EQ(answer["success"], true);
    ASSERT_EQ(answer["containers"].size(), 2u);
    for (const auto& entry : answer["containers"])
        EXPECT_EQ(entry["success"], true) << entry;
    EXPECT_EQ(answer["volumes"], json::parse(R"([{"volume": "web-data", "success": true}])"));
    // Images are reported in container order: team/web is removed, while removing shared/db:1
    // fails because other-db still uses it.
    ASSERT_EQ(answer["images"].size(), 2u);
    EXPECT_EQ(answer["images"][0]["success"], true) << answer["images"];
    EXPECT_EQ(answer["images"][1]["success"], false) << "shared/db:1 is still used by other-db";

    auto rows = state->read("containers");
    EXPECT_EQ(rows.find("stack-"), std::string::npos) << rows;
    EXPECT_NE(rows.find("other-db"), std::string::npos) << rows;
    // With remove_volumes set, containers are removed with -v, so their anonymous volumes go with
    // them.
    EXPECT_NE(state->read("calls.log").find("rm -f -v stack-web"), std::string::npos);
    // Once the app has no containers left, removing it again gives 404.
    EXPECT_EQ(post("remove-app?solution_id=dd_stack").status, 404);
}

TEST_F(LocalDocker, PruneReportsTheReclaimedSpace) {
    auto answer = post("prune-images");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["space_reclaimed"], "1.5GB");
    EXPECT_NE(state->read("calls.log").find("image prune -a -f"), std::string::npos);
}

} // namespace
