// The catalogue endpoints against a running quorvex with the fixture solutions.
#include <gtest/gtest.h>

#include "store/database.h"
#include "support/api_contract.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::HttpRequest;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;

const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";

// One service for the suite: fixture catalogue, an updates layer overriding demo_basic's
// name, two completed deployments and one switched-off solution in the database.
class SolutionsApi : public testing::Test {
protected:
    // The updates layer and the database rows are prepared before the service starts. The Database
    // goes out of scope and closes before the service opens the same file. Two completed
    // deployments and one failed one give a deployed count of 2.
    static void SetUpTestSuite() {
        data = new qx::testing::TempDir;
        updates = new qx::testing::TempDir;
        fs::copy(kCatalog / "zh_mismatch", updates->path() / "zh_mismatch",
                 fs::copy_options::recursive);
        auto yaml = qx::testing::read_text(updates->path() / "zh_mismatch/solution.yaml");
        // 21 is the length of "name: Half translated". If the fixture text changes, find returns
        // npos and replace throws std::out_of_range.
        yaml.replace(yaml.find("name: Half translated"), 21, "name: Updated half");
        qx::testing::write_text(updates->path() / "zh_mismatch/solution.yaml", yaml);
        {
            qx::store::Database database(data->path() / "quorvex.db");
            for (const char* status : {"completed", "completed", "failed"})
                database.exec("INSERT INTO deployments (id, solution_id, status, started_at) "
                              "VALUES (lower(hex(randomblob(8))), ?, ?, '2026-01-01T00:00:00Z')",
                              {std::string("demo_basic"), std::string(status)});
            // enabled 0 switches zh_mismatch off.
            database.exec("INSERT INTO solution_flags (solution_id, enabled) VALUES (?, 0)",
                          {std::string("zh_mismatch")});
        }
        ServiceOptions options;
        options.data_dir = data->path();
        // The service reads the packaged catalogue and the updates layer from these variables.
        options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()},
                               {"QX_SOLUTIONS_UPDATES_DIR", updates->path().string()}};
        service = new ServiceProcess(options);
    }
    // The service is deleted first, so its process stops before the directories it uses are
    // removed.
    static void TearDownTestSuite() {
        delete service;
        delete updates;
        delete data;
    }

    // The status is checked non-fatally and the body is still parsed, so error bodies come back as
    // JSON too.
    static json get_json(const std::string& target, int expected_status = 200) {
        const auto response = service->get(target);
        EXPECT_EQ(response.status, expected_status) << target << ": " << response.body;
        return response.json();
    }

    static inline qx::testing::TempDir* data = nullptr;
    static inline qx::testing::TempDir* updates = nullptr;
    static inline ServiceProcess* service = nullptr;
};

// By default the list drops broken and switched-off solutions. include_disabled brings zh_mismatch
// back, last and with enabled false.
TEST_F(SolutionsApi, ListIsLocalisedOrderedAndCountsCompletedDeployments) {
    const auto list = get_json("/api/solutions?lang=zh");
    ASSERT_EQ(list.size(), 1u); // broken fixtures skipped, zh_mismatch switched off
    EXPECT_EQ(list[0]["id"], "demo_basic");
    EXPECT_EQ(list[0]["name"], "演示基础");
    EXPECT_EQ(list[0]["deployed_count"], 2);

    const auto all = get_json("/api/solutions?lang=en&include_disabled=true");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["id"], "zh_mismatch");
    EXPECT_EQ(all[1]["name"], "Updated half"); // the updates layer wins over the packaged one
    EXPECT_EQ(all[1]["enabled"], false);
    EXPECT_EQ(all[1]["solution_type"], "technical");
}

// The detail's deployed count matches the list's count. Section endpoints wrap their answer in
// "section". The device-group section takes the chosen device and the preset from query
// parameters.
TEST_F(SolutionsApi, DetailDeploymentAndSections) {
    const auto detail = get_json("/api/solutions/demo_basic?lang=zh");
    EXPECT_EQ(detail["stats"]["deployed_count"], 2);
    EXPECT_NE(detail["description"].get<std::string>().find("中文介绍"), std::string::npos);

    const auto definition = get_json("/api/solutions/demo_basic/deployment?lang=en");
    EXPECT_EQ(definition["devices"][0]["section"]["title"], "Install the service");
    EXPECT_EQ(definition["presets"][0]["devices"].size(), 2u);

    EXPECT_EQ(
        get_json(
            "/api/solutions/demo_basic/preset/remote/section?lang=zh")["section"]["description"],
        "<p>远程说明。</p>\n");
    EXPECT_EQ(
        get_json("/api/solutions/demo_basic/device-group/host/section?selected_device=cam&lang=en"
                 "&preset_id=local")["section"]["description"],
        "<p>Pick the host.</p>\n<p>A camera box.</p>\n");

    const auto groups = get_json("/api/solutions/device-groups?lang=en")["groups"];
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups[0]["devices"][0]["ref"], "pc");
    EXPECT_EQ(get_json("/api/devices/catalog").size(), 2u);
}

// The documents are declared member by member: the real answers fit (checked on every
// request), and answers that stray from the declared shape do not.
TEST_F(SolutionsApi, SolutionDocumentsFitTheirDeclaredShapeAndStraysDoNot) {
    // The contract comes from the service's own OpenAPI document. check returns "" when the answer
    // fits and a message when it does not.
    const qx::testing::ApiContract contract(service->get("/openapi.json").json());
    // Wraps a body in a synthetic 200 JSON response, so edited bodies are checked the same way as
    // real ones.
    const auto fits = [&](const std::string& target, const json& body) {
        qx::testing::HttpResponse answer;
        answer.status = 200;
        answer.headers["content-type"] = "application/json";
        answer.body = body.dump();
        return contract.check("GET", target, answer);
    };
    const std::string detail_path = "/api/solutions/demo_basic";
    const std::string definition_path = "/api/solutions/demo_basic/deployment";
    const auto detail = get_json(detail_path + "?lang=zh");
    const auto definition = get_json(definition_path + "?lang=zh");
    ASSERT_EQ(fits(detail_path, detail), "");
    ASSERT_EQ(fits(definition_path, definition), "");
    ASSERT_FALSE(definition["presets"].empty());
    ASSERT_FALSE(definition["devices"].empty());

    // path refers to one of the two local strings, which outlive the array.
    struct Stray {
        const char* what;
        const std::string& path;
        json body;
        json::json_pointer where;
        json value; // null: the member is removed
    };
    // Each stray changes one member in a copy of a real body: it adds it, replaces its value, or
    // removes it.
    const Stray strays[] = {
        {"an undeclared member", detail_path, detail, json::json_pointer("/surprise"), 1},
        {"a count as text", detail_path, detail, json::json_pointer("/stats/deployed_count"), "2"},
        {"no enabled flag", detail_path, detail, json::json_pointer("/enabled"), nullptr},
        {"a preset without id", detail_path, detail, json::json_pointer("/presets/0/id"), nullptr},
        {"an unknown solution type", detail_path, detail, json::json_pointer("/solution_type"),
         "gadget"},
        {"tags that are no list", detail_path, detail, json::json_pointer("/tags"), "a, b"},
        {"a step without section", definition_path, definition,
         json::json_pointer("/devices/0/section"), nullptr},
        {"a step type that is no text", definition_path, definition,
         json::json_pointer("/devices/0/type"), 5},
        {"a preset's steps that are no list", definition_path, definition,
         json::json_pointer("/presets/0/devices"), json::object()},
        {"an unknown selection mode", definition_path, definition,
         json::json_pointer("/selection_mode"), "random"},
        {"a section title that is no text", definition_path, definition,
         json::json_pointer("/presets/0/section/title"), json::array()},
    };
    for (const auto& stray : strays) {
        auto body = stray.body;
        // For "/presets/0/id" the parent pointer is "/presets/0" and back() is "id", so only that
        // key is erased. Assignment through a non-const pointer also creates a member that did not
        // exist, as "/surprise" does.
        if (stray.value.is_null())
            body[stray.where.parent_pointer()].erase(stray.where.back());
        else
            body[stray.where] = stray.value;
        EXPECT_NE(fits(stray.path, body), "") << stray.what;
    }
}

// Unknown solutions, a broken solution, and an unknown preset, device, file or manual preset must
// all answer 404 with a non-empty detail message.
TEST_F(SolutionsApi, UnknownThingsAreNotFoundWithDetail) {
    for (const char* target :
         {"/api/solutions/nope", "/api/solutions/nope/deployment", "/api/solutions/broken_yaml",
          "/api/solutions/demo_basic/preset/nope/section",
          "/api/solutions/demo_basic/device-group/host/section?selected_device=toaster",
          "/api/solutions/demo_basic/content/missing.md",
          "/api/solutions/demo_basic/manual?preset_id=nope"}) {
        const auto response = service->get(target);
        EXPECT_EQ(response.status, 404) << target;
        EXPECT_FALSE(response.json().value("detail", "").empty()) << target;
    }
}

// Guide files are served as UTF-8 plain text and assets by their type. A Range of bytes 0 to 7
// answers 206 with 8 bytes. The manual comes as HTML, with a download name built from the solution
// and the preset.
TEST_F(SolutionsApi, FilesServeTheirContentTypesAndRanges) {
    const auto guide = service->get("/api/solutions/demo_basic/content/guide_zh.md");
    EXPECT_EQ(guide.status, 200);
    EXPECT_EQ(guide.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(guide.body.rfind("# 演示指南", 0), 0u);

    const auto image = service->get("/api/solutions/demo_basic/assets/intro/gallery/cover.png");
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.header("content-type"), "image/png");
    // Bytes 1 to 3 of a PNG file's signature read "PNG".
    EXPECT_EQ(image.body.substr(1, 3), "PNG");

    HttpRequest range;
    range.target = "/api/solutions/demo_basic/assets/intro/gallery/cover.png";
    range.headers = {{"Range", "bytes=0-7"}};
    const auto part = service->request(range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body.size(), 8u);

    const auto manual = service->get("/api/solutions/demo_basic/manual?preset_id=local&lang=zh");
    EXPECT_EQ(manual.status, 200);
    EXPECT_EQ(manual.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(manual.header("content-disposition").find("demo_basic-local-manual.html"),
              std::string::npos);
    EXPECT_NE(manual.body.find("安装服务"), std::string::npos);
}

// Percent-encoded traversal, absolute paths, encoded dot segments, an encoded NUL and an encoded
// solution id must each be refused with 400 or 404. A body containing "solution_type" would show
// that a manifest was served.
TEST_F(SolutionsApi, RequestPathsNeverLeaveTheSolution) {
    for (const char* target : {
             "/api/solutions/demo_basic/assets/..%2Fzh_mismatch%2Fsolution.yaml",
             "/api/solutions/demo_basic/assets/intro%2F..%2F..%2Fbroken_yaml%2Fsolution.yaml",
             "/api/solutions/demo_basic/assets/%2Fetc%2Fpasswd",
             "/api/solutions/demo_basic/assets/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
             "/api/solutions/demo_basic/content/..%2F..%2Fzh_mismatch%2Fsolution.yaml",
             "/api/solutions/demo_basic/content/intro%2Fdescription.md%00.png",
             "/api/solutions/..%2Fdemo_basic/content/guide.md",
         }) {
        const auto response = service->get(target);
        EXPECT_TRUE(response.status == 400 || response.status == 404)
            << target << " answered " << response.status;
        EXPECT_EQ(response.body.find("solution_type"), std::string::npos) << target;
    }
}

} // namespace
