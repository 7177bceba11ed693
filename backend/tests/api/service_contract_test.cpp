// The executable's contract: arguments, health, metadata, web UI, OpenAPI and shutdown.
#include <gtest/gtest.h>

#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using qx::testing::HttpRequest;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

TEST(ServiceContract, HealthAnswersVersionAndFocusSolution) {
    ServiceOptions options;
    options.environment = {{"QX_FOCUS_SOLUTION_ID", "smart-farm"}};
    ServiceProcess service(options);
    auto health = service.get("/api/health");
    ASSERT_EQ(health.status, 200);
    EXPECT_EQ(health.header("content-type"), "application/json");
    auto body = health.json();
    EXPECT_EQ(body["status"], "ok");
    EXPECT_EQ(body["version"], "0.4.1");
    EXPECT_EQ(body["focus_solution_id"], "smart-farm");
}

// Checks how the editor switch starts and persists. It is off by default, it is stored in the data
// directory across restarts, and the environment variable can turn it on when the process starts.
TEST(ServiceContract, EditorSwitchStartsFromEnvironmentAndIsRemembered) {
    qx::testing::TempDir data;
    ServiceOptions options;
    // Every process in this test uses the same data directory, so a value stored by one process is
    // read by the next.
    options.data_dir = data.path();
    {
        // This is a fresh data directory with no editor variable, so the switch is expected to
        // start off.
        ServiceProcess service(options);
        EXPECT_EQ(service.get("/api/meta").json()["editor_enabled"], false);
        auto set = service.send("POST", "/api/meta/editor", R"({"enabled": true})");
        ASSERT_EQ(set.status, 200) << set.body;
        EXPECT_EQ(service.get("/api/meta").json()["editor_enabled"], true);
    }
    {
        // A new process on the same data directory reads back the true value stored by the
        // previous process.
        ServiceProcess restarted(options);
        EXPECT_EQ(restarted.get("/api/meta").json()["editor_enabled"], true);
        restarted.send("POST", "/api/meta/editor", R"({"enabled": false})");
        EXPECT_EQ(restarted.get("/api/meta").json()["editor_enabled"], false);
    }
    // The stored value is now false, yet starting with the variable set to "1" yields true. At
    // start-up, the environment wins over a stored false.
    options.environment = {{"QX_EDITOR_ENABLED", "1"}};
    ServiceProcess from_env(options);
    EXPECT_EQ(from_env.get("/api/meta").json()["editor_enabled"], true);
}

// Checks that every kind of failure gets a JSON object whose "detail" is a non-empty string, and
// that the service keeps running afterwards.
TEST(ServiceContract, ErrorsAreJsonWithDetail) {
    ServiceProcess service;
    struct Case {
        std::string method, target, body;
        int status;
    };
    // Unknown paths answer 404 and known paths with the wrong method answer 405. Bodies that are
    // malformed, empty, not an object, or have a field of the wrong type answer 422. An unknown
    // key id answers 404.
    for (const auto& c : std::vector<Case>{
             {"GET", "/api/no-such-thing", "", 404},
             {"POST", "/api/nothing/here", "{}", 404},
             {"DELETE", "/api/health", "", 405},
             {"PUT", "/api/keys/status", "{}", 405},
             {"POST", "/api/meta/editor", "{not json", 422},
             {"POST", "/api/meta/editor", "", 422},
             {"POST", "/api/meta/editor", R"({"enabled": "yes"})", 422},
             {"PUT", "/api/ai/settings", "[1, 2]", 422},
             {"POST", "/api/keys", R"({"name": 5})", 422},
             {"DELETE", "/api/keys/id/unknown", "", 404},
         }) {
        auto response = service.send(c.method, c.target, c.body);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(response.header("content-type"), "application/json");
        // Parsing with no callback and exceptions off turns a non-JSON body into a discarded value
        // instead of throwing. The is_object check below then reports it as a failure.
        auto body = nlohmann::json::parse(response.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << response.body;
        EXPECT_TRUE(body["detail"].is_string() && !body["detail"].get<std::string>().empty())
            << response.body;
    }
    // None of the bad requests above may take the process down.
    EXPECT_EQ(service.get("/api/health").status, 200); // still serving
}

// PUT on the AI settings merges into the stored object. A key sent as null is removed and the
// other keys are added or replaced. Example: {interaction_mode: agent, model: m1}, then {model:
// null, lang: zh}, gives {interaction_mode: agent, lang: zh}.
TEST(ServiceContract, AiSettingsAreMergedAndKept) {
    ServiceProcess service;
    // With no settings saved yet, the answer is an empty object, not null or 404.
    EXPECT_EQ(service.get("/api/ai/settings").json(), nlohmann::json::object());
    service.send("PUT", "/api/ai/settings", R"({"interaction_mode": "agent", "model": "m1"})");
    auto updated = service.send("PUT", "/api/ai/settings", R"({"model": null, "lang": "zh"})");
    ASSERT_EQ(updated.status, 200);
    nlohmann::json expected = {{"interaction_mode", "agent"}, {"lang", "zh"}};
    EXPECT_EQ(updated.json(), expected);
    EXPECT_EQ(service.get("/api/ai/settings").json(), expected);
}

// Expects the UI directory of the started process to hold an index page containing "test ui" and
// an assets/app.js script.
TEST(ServiceContract, ServesTheWebUiWithItsDocumentForUnknownPaths) {
    ServiceProcess service;
    auto index = service.get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(index.body.find("test ui"), std::string::npos);

    auto script = service.get("/assets/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script.body, "console.log('ui');");

    // A path matching no file and no API route answers 200 with the index document, so deep links
    // into the UI still load it.
    auto route = service.get("/settings/deep/link");
    EXPECT_EQ(route.status, 200);
    EXPECT_NE(route.body.find("test ui"), std::string::npos);

    // The byte range is inclusive: 0-6 is seven bytes, "console". The script "console.log('ui');"
    // is 18 bytes long, so the header reads bytes 0-6/18.
    HttpRequest ranged;
    ranged.target = "/assets/app.js";
    ranged.headers["Range"] = "bytes=0-6";
    auto part = service.request(ranged);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("content-range"), "bytes 0-6/18");
    EXPECT_EQ(part.body, "console");
    // The range starts at byte 100, past the end of an 18-byte file, so it cannot be satisfied and
    // answers 416.
    ranged.headers["Range"] = "bytes=100-";
    EXPECT_EQ(service.request(ranged).status, 416);
}

// Checks path traversal. However a path is encoded or linked, the contents of a file outside the
// UI directory must never appear in a response.
TEST(ServiceContract, StaticPathsNeverLeaveTheUiDirectory) {
    ServiceProcess service;
    // The secret directory is a sibling of the UI directory, named after it with "-secret" added,
    // so "../<name>/secret.txt" from the UI root would reach it.
    auto secret_dir = service.frontend_dir().parent_path() /
                      (service.frontend_dir().filename().string() + "-secret");
    qx::testing::write_text(secret_dir / "secret.txt", "TOP-SECRET");
    // These links sit inside the UI directory but point out of it. Both the file link and the
    // directory link must answer 403, not serve the target.
    std::filesystem::create_symlink(secret_dir / "secret.txt", service.frontend_dir() / "leak.txt");
    std::filesystem::create_symlink(secret_dir, service.frontend_dir() / "leakdir");
    auto relative_secret = "../" + secret_dir.filename().string() + "/secret.txt";

    // Each case lists every status it may accept, because the HTTP library may normalise some
    // encodings before routing. The secret body is ruled out in every case.
    struct Case {
        std::string target;
        std::vector<int> allowed;
    };
    // With the slash encoded as %2f, ".." stays inside a single segment that no normalisation
    // removes, so it must be refused with 400.
    std::string encoded_parent = "..%2f" + secret_dir.filename().string() + "%2fsecret.txt";
    for (const auto& c : std::vector<Case>{
             {"/" + encoded_parent, {400}},
             {"/assets/..%2F..%2F" + secret_dir.filename().string() + "%2Fsecret.txt", {400}},
             // libsoup decodes %2e and drops the dot segments first: a UI route remains.
             {"/%2e%2e/" + secret_dir.filename().string() + "/secret.txt", {200, 400}},
             {"/assets/%2E%2E/%2E%2E/" + secret_dir.filename().string() + "/secret.txt",
              {200, 400}},
             {"/" + relative_secret, {200, 400, 404}},
             {"/leak.txt", {403}},
             {"/leakdir/secret.txt", {403}},
             {"/%00", {400}},
             {"/assets/%2e%2e%2f%2e%2e%2f" + secret_dir.filename().string() + "%2fsecret.txt",
              {200, 400}},
             {secret_dir.string() + "/secret.txt", {200}}, // an absolute path is just a UI route
             {"//" + secret_dir.string().substr(1) + "/secret.txt", {200}},
         }) {
        auto response = service.get(c.target);
        // Fails with the target and the actual status when the status is outside the case's
        // allowed list.
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), response.status), c.allowed.end())
            << c.target << " -> " << response.status;
        EXPECT_EQ(response.body.find("TOP-SECRET"), std::string::npos) << c.target;
    }
    // The secret directory was made beside the UI directory by this test, so the test removes it
    // itself.
    std::filesystem::remove_all(secret_dir);
}

// Checks the generated OpenAPI document: version, tags, path parameters, request body forms, and
// that every operation is documented.
TEST(ServiceContract, OpenApiListsRoutesWithTagsAndDocsAnswer) {
    ServiceProcess service;
    auto response = service.get("/openapi.json");
    ASSERT_EQ(response.status, 200);
    auto doc = response.json();
    // Only the major version is fixed; any 3.x string passes.
    EXPECT_EQ(doc["openapi"].get<std::string>().substr(0, 2), "3.");
    EXPECT_EQ(doc["paths"]["/api/health"]["get"]["tags"][0], "system");
    EXPECT_FALSE(doc["paths"]["/api/health"]["get"]["summary"].get<std::string>().empty());
    EXPECT_TRUE(doc["paths"]["/api/keys/{name}"].contains("delete"));
    EXPECT_EQ(doc["paths"]["/api/keys/id/{id}"]["delete"]["parameters"][0]["name"], "id");
    auto tags = doc["tags"];
    EXPECT_NE(std::find_if(tags.begin(), tags.end(),
                           [](const nlohmann::json& tag) { return tag["name"] == "api-keys"; }),
              tags.end());

    // Every operation says what it takes and answers, from the route table.
    for (const auto& [path, operations] : doc["paths"].items())
        for (const auto& [method, operation] : operations.items()) {
            // Every operation of every path must have a description and list a 403 response.
            EXPECT_FALSE(operation["description"].get<std::string>().empty()) << method << path;
            EXPECT_TRUE(operation["responses"].contains("403")) << method << path;
        }
    const auto& list = doc["paths"]["/api/solutions"]["get"];
    // Index 1 means include_disabled must be the second parameter of the solution list.
    EXPECT_EQ(list["parameters"][1]["name"], "include_disabled");
    EXPECT_EQ(list["responses"]["200"]["content"]["application/json"]["schema"]["type"], "array");
    const auto& upload = doc["paths"]["/api/solutions/import/parse"]["post"];
    EXPECT_TRUE(upload["requestBody"]["content"].contains("multipart/form-data"));
    const auto& tags_body = doc["paths"]["/api/solutions/{id}/tags"]["put"]["requestBody"];
    // A list of English tags, or both languages' lists.
    const auto& tags_forms = tags_body["content"]["application/json"]["schema"]["oneOf"];
    // The tags body accepts either of two forms: a plain array first, then an object.
    ASSERT_TRUE(tags_forms.is_array());
    EXPECT_EQ(tags_forms[0]["type"], "array");
    EXPECT_EQ(tags_forms[1]["type"], "object");
    // No key on this machine: the empty requirement comes first.
    EXPECT_EQ(doc["security"][0], nlohmann::json::object());
    // The WebSocket log stream is not an HTTP route, so it is expected to be mentioned in the info
    // description instead.
    EXPECT_NE(doc["info"]["description"].get<std::string>().find("/ws/logs"), std::string::npos);

    // /docs may either serve a page loading the Swagger UI bundle or answer 503. Any other outcome
    // fails.
    auto docs = service.get("/docs");
    if (docs.status == 200)
        EXPECT_NE(docs.body.find("swagger-ui-bundle.js"), std::string::npos);
    else
        EXPECT_EQ(docs.status, 503);
}

TEST(ServiceContract, SigtermEndsTheServiceQuickly) {
    ServiceProcess service;
    // terminate returns the time until exit, or no value if the process is still running when the
    // 5 s wait ends.
    auto elapsed = service.terminate(5s);
    ASSERT_TRUE(elapsed.has_value()) << "still running 5 s after SIGTERM";
    EXPECT_LT(*elapsed, 5s);
}

// Argument errors must exit with status 2. Standard error must contain both the specific message
// and the usage line.
TEST(ServiceContract, BadArgumentsExitWithStatusTwoAndAClearMessage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // A non-numeric port, a host that is not an address, an unknown flag, and a flag with no value
    // after it.
    for (const auto& c : std::vector<Case>{
             {{"--port", "http"}, "invalid port"},
             {{"--port", "3260", "--host", "here"}, "invalid host"},
             {{"--port", "3260", "--colour"}, "unknown argument"},
             {{"--port"}, "needs a value"},
         }) {
        auto result = qx::testing::run_quorvex(c.arguments);
        // The last argument is printed to tell the cases apart when one fails.
        EXPECT_EQ(result.status, 2) << c.arguments.back();
        EXPECT_NE(result.error_output.find(c.message), std::string::npos) << result.error_output;
        EXPECT_NE(result.error_output.find("usage: quorvex"), std::string::npos);
    }
}

TEST(ServiceContract, PortInUseFailsWithAReadableError) {
    ServiceProcess first;
    // Asks a second process for the port and host on which the first one already listens. Exit
    // status 1 is expected, not the usage error status 2.
    auto result =
        qx::testing::run_quorvex({"--port", std::to_string(first.port()), "--host", "127.0.0.1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.error_output.find("cannot listen"), std::string::npos) << result.error_output;
}

} // namespace
