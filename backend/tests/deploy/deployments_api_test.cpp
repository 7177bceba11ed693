// Deployments through the API of a running quorvex: script steps from start to end, their
// log streams (live, late and replayed), refused starts, the history and its repair after
// a stopped service.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/deployment_client.h"
#include "support/log_stream_client.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

// A solutions catalogue from the test fixtures; every test except the sample test points the
// service at it.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/deploy/catalog";

ServiceOptions catalogue_options() {
    ServiceOptions options;
    options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()}};
    return options;
}

class DeploymentsApi : public testing::Test {
protected:
    // One service serves every test of the suite, so deployments from earlier tests stay in its
    // history.
    static void SetUpTestSuite() { service = new ServiceProcess(catalogue_options()); }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    static inline ServiceProcess* service = nullptr;
};

// The api_token input has to be masked as *** in the log and must appear nowhere in the stream,
// while the plain input reaches the script.
TEST_F(DeploymentsApi, ScriptStepCompletesWithItsLogsAndHistory) {
    // Inputs arrive as environment variables; the password-type input never reaches the log.
    auto id = qx::testing::start_step(
        *service, "deploy_demo", "say_hello", nullptr,
        {{"user_inputs", {{"greeting", "Hi"}, {"api_token", "s3cr3t-t0ken"}}}});
    ASSERT_FALSE(id.empty());
    auto messages = qx::testing::follow(*service, id);

    EXPECT_EQ(qx::testing::final_status(messages), "completed");
    EXPECT_EQ(messages.front().value("type", ""), "device_started");
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "info: Hi, world from deploy_demo"));
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "step say_hello of deploy_demo"));
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "token is ***"));
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "helper present: yes"));
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "info: progress note"));
    // The whole stream is serialized and searched, so the secret must be absent from every field
    // of every message, not only from the log lines.
    EXPECT_EQ(json(messages).dump().find("s3cr3t-t0ken"), std::string::npos);
    auto statuses = qx::testing::of_type(messages, "status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back()["status"], "completed");
    EXPECT_EQ(statuses.back()["progress"], 100);
    EXPECT_FALSE(qx::testing::of_type(messages, "progress").empty());
    // Every progress message has to name the step it belongs to.
    for (const auto& progress : qx::testing::of_type(messages, "progress"))
        EXPECT_TRUE(progress.contains("step_id")) << progress;

    auto record = qx::testing::deployment_record(*service, id);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["solution_id"], "deploy_demo");
    EXPECT_EQ(record["solution_name"], "Deploy Demo");
    EXPECT_EQ(record["device_id"], "say_hello");
    EXPECT_EQ(record["status"], "completed");
    EXPECT_EQ(record["progress"], 100);
    // The completed step keeps what it ran with (never the password) and what it announced.
    EXPECT_EQ(record["steps"], json::parse(R"([{"id":"say_hello","name":"Say hello",
        "status":"completed","inputs":{"greeting":"Hi"},
        "outputs":{"greeting_url":"http://127.0.0.1:9/say_hello"}}])"));
    // No log line may carry the QX_OUTPUT marker.
    EXPECT_FALSE(qx::testing::any_line_contains(messages, "QX_OUTPUT"));
    EXPECT_FALSE(record["started_at"].get<std::string>().empty());
    // With the zh locale the same record gives the solution's Chinese name.
    EXPECT_EQ(qx::testing::deployment_record(*service, id, "zh")["solution_name"], "部署演示");
    EXPECT_EQ(service->get("/api/deployments/" + id).json()["status"], "completed");

    // The catalogue counts completed deployments.
    EXPECT_GE(service->get("/api/solutions/deploy_demo").json()["deployed_count"].get<int>(), 1);
}

TEST_F(DeploymentsApi, FailingScriptEndsFailedWithItsErrorLine) {
    auto id = qx::testing::start_step(*service, "deploy_demo", "break_it");
    auto messages = qx::testing::follow(*service, id);
    EXPECT_EQ(qx::testing::final_status(messages), "failed");
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "error: ERROR: the disk is on fire"));
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "info: about to fail"));
    auto record = qx::testing::deployment_record(*service, id);
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["steps"][0]["status"], "failed");
    // A failed step records no outputs.
    EXPECT_FALSE(record["steps"][0].contains("outputs"));
    auto reason = record["error"].get<std::string>();
    // The recorded error carries both the exit status and the script's error line.
    EXPECT_NE(reason.find("exit status 3"), std::string::npos) << reason;
    EXPECT_NE(reason.find("the disk is on fire"), std::string::npos) << reason;
    // The failed status names the reason, so the page can show it without reading the log.
    auto statuses = qx::testing::of_type(messages, "status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().value("message", ""), reason);
}

TEST_F(DeploymentsApi, EveryClientReceivesTheWholeStreamInOrder) {
    // One client connects at once (during the run), another after the end: both receive
    // exactly the same messages, each once, ending with the final status.
    auto id = qx::testing::start_step(*service, "deploy_demo", "say_hello");
    // The early client connects right after the start, so it reads while the step runs, and the
    // late one reads only after the end.
    qx::testing::LogStreamClient early(service->port(), "/ws/logs/" + id);
    auto live = early.read_until_close(60s);
    auto late = qx::testing::follow(*service, id);
    // Close code 1000 is the WebSocket normal closure.
    EXPECT_EQ(early.close_code(), 1000);
    // The live and replayed streams must be identical, message for message.
    EXPECT_EQ(live, late);
    EXPECT_EQ(qx::testing::final_status(late), "completed");
    // Exactly one device_started and one deployment_completed means the replay does not repeat any
    // message.
    EXPECT_EQ(qx::testing::of_type(late, "device_started").size(), 1u);
    EXPECT_EQ(qx::testing::of_type(late, "deployment_completed").size(), 1u);
}

TEST_F(DeploymentsApi, StartsThatCannotRunAreRefusedAndNotRecorded) {
    // The history size taken before the refused starts is compared at the end, so none of them may
    // add a record.
    const auto before = service->get("/api/deployments").json().size();
    struct Case {
        const char* name;
        json body;
        int status;
        const char* detail;
    };
    // Builds a start request for one step, with its connection and options objects.
    auto body = [](const char* solution, const char* step, json connection = json::object(),
                   json options = json::object()) {
        return json{{"solution_id", solution},
                    {"selected_devices", {step}},
                    {"device_connections", {{step, connection}}},
                    {"options", options}};
    };
    // Copies a start request and overrides one key, so each case can break a single field.
    auto with = [](json start, const char* key, json value) {
        start[key] = std::move(value);
        return start;
    };
    const std::vector<Case> cases = {
        {"unknown solution", body("nope", "x"), 404, "Solution \"nope\" not found"},
        {"unknown step", body("deploy_demo", "nope"), 404, "Step \"nope\" not found"},
        {"manual step", body("deploy_demo", "look"), 422, "is not carried out"},
        {"ssh step without host", body("deploy_demo", "remote_hello"), 422, "a host is required"},
        {"unknown target", body("deploy_demo", "remote_hello", {}, {{"deploy_target", "moon"}}),
         422, "no target \"moon\""},
        {"config file outside the solution",
         body("deploy_demo", "say_hello", {}, {{"config_file", "../../../../etc/passwd"}}), 422,
         "not a path inside the solution"},
        {"missing config file",
         body("deploy_demo", "say_hello", {}, {{"config_file", "deploy/none.yaml"}}), 422,
         "does not exist"},
        {"bad port", body("deploy_demo", "stack_remote", {{"host", "h"}, {"port", "x"}}), 422,
         "SSH port"},
        {"two steps",
         {{"solution_id", "deploy_demo"}, {"selected_devices", {"a", "b"}}},
         422,
         "exactly one step"},
        {"no object", json::array(), 422, "JSON object"},
        {"preset id as a number", with(body("deploy_demo", "say_hello"), "preset_id", 7), 422,
         "preset_id must be text"},
        {"preset id of a megabyte",
         with(body("deploy_demo", "say_hello"), "preset_id", std::string(1 << 20, 'p')), 422,
         "preset_id is longer than 128"},
    };
    for (const auto& c : cases) {
        auto response = qx::testing::start_deployment(*service, c.body);
        EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
        EXPECT_NE(response.json().value("detail", "").find(c.detail), std::string::npos)
            << c.name << ": " << response.body;
    }
    // A body that is not JSON is also refused with 422.
    auto not_json = service->send("POST", "/api/deployments/start", "{oops");
    EXPECT_EQ(not_json.status, 422);
    EXPECT_EQ(service->get("/api/deployments").json().size(), before);
}

TEST_F(DeploymentsApi, DeletedRecordsAndUnknownIdsHaveNoStream) {
    auto id = qx::testing::start_step(*service, "deploy_demo", "break_it");
    qx::testing::follow(*service, id);
    // A second DELETE of the same id answers 404.
    EXPECT_EQ(service->send("DELETE", "/api/deployments/" + id, "").status, 200);
    EXPECT_EQ(service->send("DELETE", "/api/deployments/" + id, "").status, 404);
    EXPECT_TRUE(qx::testing::deployment_record(*service, id).is_null());
    // The stream of a deleted record behaves exactly like that of an id that never existed.
    for (const auto& path : {"/ws/logs/" + id, std::string("/ws/logs/unknown")}) {
        qx::testing::LogStreamClient client(service->port(), path);
        // The upgrade succeeds with 101, and only then is the socket closed normally with the
        // reason "Unknown deployment" and no messages.
        ASSERT_EQ(client.upgrade_status(), 101);
        EXPECT_TRUE(client.read_until_close(5s).empty()) << path;
        EXPECT_EQ(client.close_code(), 1000);
        EXPECT_EQ(client.close_reason(), "Unknown deployment");
    }
}

// An Origin from another site is refused at the upgrade itself with 403.
TEST_F(DeploymentsApi, LogStreamRefusesForeignPages) {
    qx::testing::LogStreamClient client(service->port(), "/ws/logs/x",
                                        {{"Origin", "http://evil.example"}});
    EXPECT_EQ(client.upgrade_status(), 403);
}

// Waits until the deployment's stream has logged `text`.
void wait_for_line(const ServiceProcess& service, const std::string& id, const std::string& text) {
    // A new client is opened, so lines logged before it connected count as well.
    qx::testing::LogStreamClient client(service.port(), "/ws/logs/" + id);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting at most one second per read keeps the 20-second deadline checked even when
        // nothing arrives.
        auto message = client.next(1s);
        if (message && message->value("message", "").find(text) != std::string::npos) return;
    }
    // FAIL() returns only from this helper, so its caller goes on after the failure is recorded.
    FAIL() << "no line \"" << text << "\" in deployment " << id;
}

// The process groups the service started (its children lead their own groups).
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    // Each thread has its own children file, so the direct children of every thread of the service
    // are collected.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;)
            children.push_back(child);
    }
    return children;
}

// True while a process of the group runs (zombies waiting for their reaper do not count).
bool group_alive(pid_t group) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // The command name in parentheses may hold spaces or parentheses, so parsing starts after
        // the last ')'; entries that are not processes have no stat and are skipped.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state;
        pid_t parent, pgrp;
        // After the name come state, parent pid and process group, in that order.
        if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z') return true;
    }
    return false;
}

// The catalogue with a data directory that outlives one service (for restarts).
ServiceOptions options_with_data(const qx::testing::TempDir& data) {
    auto options = catalogue_options();
    // Both service runs in a lifecycle test share this directory, so the second one reads what the
    // first one stored.
    options.data_dir = data.path();
    return options;
}

// Starts the step that waits for a long time and returns once its script runs.
std::string start_waiting_step(const ServiceProcess& service) {
    auto id = qx::testing::start_step(service, "deploy_demo", "wait_long");
    // Returning only after the script has logged "waiting starts" guarantees the step is really
    // running when the caller stops the service.
    wait_for_line(service, id, "waiting starts");
    return id;
}

TEST(DeploymentsLifecycle, StopDuringRunEndsTheScriptAndLeavesTheRecordFailedWithTheReason) {
    qx::testing::TempDir data;
    const auto options = options_with_data(data);
    std::string id;
    {
        ServiceProcess service(options);
        id = start_waiting_step(service);
        auto children = children_of(service.pid());
        ASSERT_FALSE(children.empty());
        // SIGTERM must end the service within the 6-second wait, and the check requires it to take
        // less than 5000 ms.
        auto took = service.terminate(6s);
        ASSERT_TRUE(took.has_value()) << "quorvex outlived SIGTERM";
        EXPECT_LT(took->count(), 5000);
        // After the stop, not one process of any group the service started may still run, zombies
        // aside.
        for (pid_t child : children)
            EXPECT_FALSE(group_alive(child)) << "process group " << child << " still runs";
    }
    // The new service on the same data directory must show the interrupted record as failed.
    ServiceProcess again(options);
    EXPECT_EQ(qx::testing::deployment_record(again, id)["status"], "failed");
    // The stored stream says why, as the step saw it.
    auto messages = qx::testing::follow(again, id);
    EXPECT_TRUE(qx::testing::any_line_contains(messages,
                                               "was stopped because the service is shutting down"))
        << nlohmann::json(qx::testing::log_lines(messages)).dump(2);
    EXPECT_EQ(qx::testing::final_status(messages), "failed");
}

TEST(DeploymentsLifecycle, RecordsOfAKilledServiceAreFailedAtTheNextStart) {
    qx::testing::TempDir data;
    const auto options = options_with_data(data);
    std::string id;
    {
        ServiceProcess service(options);
        id = start_waiting_step(service);
        EXPECT_EQ(qx::testing::deployment_record(service, id)["status"], "running");
        auto children = children_of(service.pid());
        ::kill(service.pid(), SIGKILL);
        for (pid_t child : children)
            ::kill(-child, SIGKILL);
    }
    // Only the next start can repair the record left as running.
    ServiceProcess again(options);
    auto record = qx::testing::deployment_record(again, id);
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["steps"][0]["status"], "failed");
    // Its stream replays what was stored, then ends like any failed run, with the reason.
    auto messages = qx::testing::follow(again, id);
    // The lines stored before the kill are replayed first, followed by the failure message added
    // at restart.
    EXPECT_TRUE(qx::testing::any_line_contains(messages, "waiting starts"))
        << nlohmann::json(qx::testing::log_lines(messages)).dump(2);
    EXPECT_TRUE(qx::testing::any_line_contains(
        messages, "Deployment failed: The service stopped while this deployment ran"));
    EXPECT_EQ(qx::testing::final_status(messages), "failed");
}

TEST(DeploymentsSample, LocalWebDashboardInstallsAndUninstalls) {
    // The shipped sample, end to end: its dashboard answers after the install step and is
    // gone after the remove step. HOME points into a temporary directory.
    qx::testing::TempDir home;
    ServiceOptions options;
    // The shipped solutions directory is used, while HOME and XDG_DATA_HOME point into the
    // temporary directory, so the install writes nothing outside it.
    options.environment = {{"QX_SOLUTIONS_DIR", QX_TEST_FIXTURES_DIR "/../../../solutions"},
                           {"HOME", home.path().string()},
                           {"XDG_DATA_HOME", (home.path() / "data").string()}};
    ServiceProcess service(options);
    // A free port is picked for the dashboard and passed as text, and it is stored as text in the
    // record's inputs too.
    const auto port = std::to_string(qx::testing::free_port());
    auto id = qx::testing::start_step(service, "local_web_dashboard", "install_dashboard", nullptr,
                                      {{"user_inputs",
                                        {{"port", port},
                                         {"refresh_seconds", "2"},
                                         {"dashboard_title", "Test <b>board</b>"},
                                         {"lan_access", "false"}}}});
    auto messages = qx::testing::follow(service, id, 90s);
    ASSERT_EQ(qx::testing::final_status(messages), "completed")
        << json(qx::testing::log_lines(messages)).dump(2);
    EXPECT_TRUE(
        qx::testing::any_line_contains(messages, "Dashboard URL: http://127.0.0.1:" + port));
    qx::testing::HttpRequest request;
    request.target = "/config.json";
    auto config = qx::testing::send_request("127.0.0.1", std::uint16_t(std::stoi(port)), request);
    EXPECT_EQ(config.status, 200);
    // The title comes back verbatim, markup included, in the dashboard's config.json.
    EXPECT_EQ(config.json()["title"], "Test <b>board</b>");
    auto record = qx::testing::deployment_record(service, id);
    EXPECT_EQ(record["steps"][0]["outputs"]["dashboard_url"], "http://127.0.0.1:" + port + "/");
    EXPECT_EQ(record["steps"][0]["inputs"]["port"], port);

    // A redeploy to a port in use (the service's own) fails before it touches the running
    // dashboard; one to the dashboard's own port replaces it.
    auto busy = qx::testing::start_step(
        service, "local_web_dashboard", "install_dashboard", nullptr,
        {{"user_inputs", {{"port", std::to_string(service.port())}, {"lan_access", "false"}}}});
    auto refused = qx::testing::follow(service, busy, 90s);
    EXPECT_EQ(qx::testing::final_status(refused), "failed");
    EXPECT_TRUE(qx::testing::any_line_contains(refused, "is already in use"));
    // The first dashboard still answers after the refused redeploy.
    EXPECT_EQ(
        qx::testing::send_request("127.0.0.1", std::uint16_t(std::stoi(port)), request).status,
        200);
    auto again = qx::testing::start_step(
        service, "local_web_dashboard", "install_dashboard", nullptr,
        {{"user_inputs", {{"port", port}, {"dashboard_title", "Again"}, {"lan_access", "false"}}}});
    ASSERT_EQ(qx::testing::final_status(qx::testing::follow(service, again, 90s)), "completed");
    // Redeploying to the dashboard's own port replaces it, so the new title is served.
    EXPECT_EQ(qx::testing::send_request("127.0.0.1", std::uint16_t(std::stoi(port)), request)
                  .json()["title"],
              "Again");

    auto removal = qx::testing::start_step(service, "local_web_dashboard", "remove_dashboard");
    EXPECT_EQ(qx::testing::final_status(qx::testing::follow(service, removal)), "completed");
    // Once the remove step completes, nothing listens on the port and the request throws.
    EXPECT_THROW(qx::testing::send_request("127.0.0.1", std::uint16_t(std::stoi(port)), request),
                 std::runtime_error);
}

} // namespace
