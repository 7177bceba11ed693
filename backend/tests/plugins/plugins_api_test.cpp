// The plugin endpoints against the real service: the example plugin's package through its
// whole life, hostile packages, and what other machines may and may not do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/multipart_form.h"
#include "support/service_process.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using qx::testing::build_zip;
using qx::testing::HttpRequest;
using qx::testing::HttpResponse;
using qx::testing::multipart_request;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;
using qx::testing::ZipEntry;

const fs::path kExample = fs::path(QX_TEST_FIXTURES_DIR) / "../../../examples/plugins/hello";

// The example plugin's files as zip entries, names relative to its folder.
std::vector<ZipEntry> example_entries(const std::string& prefix = "") {
    std::vector<ZipEntry> entries;
    for (const auto& file : fs::recursive_directory_iterator(kExample))
        if (file.is_regular_file())
            entries.push_back({prefix + fs::relative(file.path(), kExample).generic_string(),
                               qx::testing::read_text(file.path())});
    return entries;
}

HttpResponse install(const ServiceProcess& service, const std::string& zip) {
    return service.request(multipart_request("/api/plugins/install", {{"file", zip, "p.zip"}}));
}

std::string manifest_with(const std::string& id, const std::string& entry) {
    return R"({"id": ")" + id + R"(", "name": "X", "version": "1.0", "frontend": {"entry": ")" +
           entry + R"("}})";
}

bool contains_file_with(const fs::path& dir, const std::string& text) {
    for (const auto& file : fs::recursive_directory_iterator(dir))
        if (file.is_regular_file() && file.path().filename() != "secrets.json" &&
            qx::testing::read_text(file.path()).find(text) != std::string::npos)
            return true;
    return false;
}

TEST(Plugins, ExamplePackageInstallsDisabledServesItsFilesAndIsRemoved) {
    ServiceProcess service;
    auto installed = install(service, build_zip(example_entries()));
    ASSERT_EQ(installed.status, 200) << installed.body;
    EXPECT_EQ(installed.json()["plugin_id"], "hello");

    auto list = service.get("/api/plugins").json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["enabled"], false); // new code waits for the user
    EXPECT_EQ(list[0]["version"], "1.0.0");
    EXPECT_EQ(list[0]["author"], "Orvanta Solution developers");
    EXPECT_EQ(list[0]["settings"]["schema"].size(), 4u);

    struct Asset {
        std::string path;
        int status;
        std::string type;
    };
    for (const auto& a : std::vector<Asset>{{"frontend/index.js", 200, "text/javascript"},
                                            {"frontend/style.css", 200, "text/css"},
                                            {"i18n/zh.json", 200, "application/json"},
                                            {"frontend/missing.js", 404, ""},
                                            {"..%2F..%2Fqx.db", 400, ""}}) {
        // Straight to the socket: the API document describes every file as binary.
        auto answer = qx::testing::send_request(
            "127.0.0.1", service.port(), {"GET", "/api/plugins/hello/assets/" + a.path, {}, {}});
        EXPECT_EQ(answer.status, a.status) << a.path;
        EXPECT_TRUE(answer.header("content-type").starts_with(a.type)) << a.path;
    }

    auto on = service.send("POST", "/api/plugins/hello/enable", "");
    EXPECT_EQ(on.json(), (nlohmann::json{{"success", true}, {"restart_required", false}}));
    EXPECT_EQ(service.get("/api/plugins").json()[0]["enabled"], true);
    EXPECT_EQ(service.send("POST", "/api/plugins/nope/enable", "").status, 404);

    // Reinstalling replaces the files and switches the plugin off again.
    ASSERT_EQ(install(service, build_zip(example_entries("hello/"))).status, 200);
    EXPECT_EQ(service.get("/api/plugins").json()[0]["enabled"], false);

    EXPECT_EQ(service.send("DELETE", "/api/plugins/hello", "").status, 200);
    EXPECT_EQ(service.get("/api/plugins").json(), nlohmann::json::array());
    EXPECT_EQ(service.get("/api/plugins/hello/assets/frontend/index.js").status, 404);
    EXPECT_EQ(service.send("DELETE", "/api/plugins/hello", "").status, 404);
}

TEST(Plugins, PasswordSettingsStayOutOfTheDatabaseAndTheLog) {
    ServiceProcess service;
    ASSERT_EQ(install(service, build_zip(example_entries())).status, 200);
    EXPECT_EQ(service.get("/api/plugins/hello/settings").json(), nlohmann::json::object());

    const std::string secret = "tok-3f9a1c77e2";
    auto saved =
        service.send("PUT", "/api/plugins/hello/settings",
                     R"({"greeting_name": "Ada", "shout": true, "token": ")" + secret + R"("})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["token"], secret); // this machine reads it back
    // The dialog sends back what it showed: the mask keeps the stored secret.
    service.send("PUT", "/api/plugins/hello/settings",
                 R"({"greeting_name": "Bob", "token": "********"})");
    auto now = service.get("/api/plugins/hello/settings").json();
    EXPECT_EQ(now["greeting_name"], "Bob");
    EXPECT_EQ(now["token"], secret);
    EXPECT_FALSE(contains_file_with(service.data_dir(), secret));
    EXPECT_EQ(service.log().find(secret), std::string::npos);

    EXPECT_EQ(service.send("PUT", "/api/plugins/hello/settings", R"({"a": {"b": 1}})").status, 422);
    EXPECT_EQ(service.send("PUT", "/api/plugins/hello/settings", "[1]").status, 422);
    EXPECT_EQ(service.send("PUT", "/api/plugins/nope/settings", "{}").status, 404);
}

TEST(Plugins, HostilePackagesAreRefusedAndLeaveNothingBehind) {
    // What an install cut short by a crash left is cleared at the next start.
    qx::testing::TempDir data;
    qx::testing::write_text(data.path() / "plugins" / ".staging-1a2b" / "plugin.json", "{}");
    ServiceOptions options;
    options.data_dir = data.path();
    ServiceProcess service(options);
    const std::string good_entry = "frontend/index.js";
    struct Case {
        std::string what;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"not a zip", "PK\x03\x04 nothing else", 422},
        {"no manifest", build_zip({{"frontend/index.js", "export {}"}}), 422},
        {"manifest not JSON", build_zip({{"plugin.json", "{"}, {good_entry, ""}}), 422},
        {"path traversal",
         build_zip({{"plugin.json", manifest_with("x", good_entry)},
                    {good_entry, ""},
                    {"../escape.js", "bad"}}),
         422},
        {"bad id",
         build_zip({{"plugin.json", manifest_with("../X", good_entry)}, {good_entry, ""}}), 422},
        {"long id",
         build_zip(
             {{"plugin.json", manifest_with(std::string(65, 'a'), good_entry)}, {good_entry, ""}}),
         422},
        {"entry outside",
         build_zip({{"plugin.json", manifest_with("x", "../x.js")}, {good_entry, ""}}), 422},
        {"absolute entry", build_zip({{"plugin.json", manifest_with("x", "/etc/x.js")}}), 422},
        {"entry missing", build_zip({{"plugin.json", manifest_with("x", "frontend/other.js")}}),
         422},
        {"no version",
         build_zip({{"plugin.json", R"({"id": "x", "name": "X"})"}, {good_entry, ""}}), 422},
        {"link in package",
         build_zip({{"plugin.json", manifest_with("x", good_entry)},
                    {good_entry, "/etc/passwd", S_IFLNK | 0777}}),
         422},
        {"huge", std::string(51u << 20, 'z'), 413},
    };
    for (const auto& c : cases) {
        auto answer = install(service, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        if (answer.status == 422) {
            EXPECT_FALSE(answer.json()["detail"].get<std::string>().empty());
        }
    }
    EXPECT_EQ(service.get("/api/plugins").json(), nlohmann::json::array());
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(service.data_dir() / "plugins", error) || error);
    EXPECT_FALSE(fs::exists(service.data_dir() / "escape.js"));
}

TEST(Plugins, OtherMachinesCannotInstallAndSeeSecretsMasked) {
    auto address = qx::testing::non_loopback_address();
    if (!address) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    ServiceOptions options;
    options.api_enabled = true;
    ServiceProcess service(options);
    std::string key = service.send("POST", "/api/keys", R"({"name": "lan"})").json()["api_key"];
    ASSERT_EQ(install(service, build_zip(example_entries())).status, 200);
    service.send("PUT", "/api/plugins/hello/settings", R"({"token": "tok-b81d"})");

    auto from_lan = [&](HttpRequest request) {
        request.headers["X-API-Key"] = key;
        request.headers["Host"] = *address + ":" + std::to_string(service.port());
        return qx::testing::send_request(*address, service.port(), request);
    };
    auto refused = from_lan(multipart_request("/api/plugins/install",
                                              {{"file", build_zip(example_entries()), "p.zip"}}));
    EXPECT_EQ(refused.status, 403) << refused.body;
    auto settings = from_lan({"GET", "/api/plugins/hello/settings", {}, {}});
    ASSERT_EQ(settings.status, 200);
    EXPECT_EQ(settings.json()["token"], "********");
    // Saving the masked form back from there keeps the secret.
    from_lan({"PUT", "/api/plugins/hello/settings", {}, R"({"token": "********"})"});
    EXPECT_EQ(service.get("/api/plugins/hello/settings").json()["token"], "tok-b81d");
}

} // namespace
