// The content editor's endpoints against a running quorvex with the editor switched on: a
// packaged catalogue (demo_basic) beneath an empty library in a temporary data directory.
#include <fstream>

#include <gtest/gtest.h>

#include "support/multipart_form.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::HttpResponse;
using qx::testing::multipart_request;
using qx::testing::read_text;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;
using qx::testing::TempDir;

// Fixture catalogue; `start` copies demo_basic out of it, so no test writes into the fixture
// itself.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";
// Base of every editor route for the one solution used here.
const std::string kEditor = "/api/editor/solutions/demo_basic";
// Eight header bytes followed by filler; the server stores it under a .png target and refuses it
// under .jpg, as the image test shows.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

// Every regular file below `dir` with its bytes, by relative path.
std::map<std::string, std::string> tree(const fs::path& dir) {
    // Maps each file's path relative to `dir` to its contents, so whole directories compare byte
    // for byte; directories themselves are not recorded.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = read_text(entry.path());
    return files;
}

class EditorApi : public testing::Test {
protected:
    // The editor switch is set through QX_EDITOR_ENABLED at start; the packaged catalogue is a
    // fresh copy in `packaged`, the library lives under `data`.
    void start(bool editor_on) {
        fs::copy(kCatalog / "demo_basic", packaged.path() / "demo_basic",
                 fs::copy_options::recursive);
        ServiceOptions options;
        options.data_dir = data.path();
        options.environment = {{"QX_SOLUTIONS_DIR", packaged.path().string()},
                               {"QX_EDITOR_ENABLED", editor_on ? "1" : "0"}};
        service = std::make_unique<ServiceProcess>(options);
    }
    // A null body is sent as an empty string rather than the text "null".
    HttpResponse call(const std::string& method, const std::string& target,
                      const json& body = nullptr) {
        return service->send(method, target, body.is_null() ? "" : body.dump());
    }
    // Expects 200; on any other status it returns an empty json, so later lookups fail as
    // expectations instead of throwing on a missing body.
    json ok(const std::string& method, const std::string& target, const json& body = nullptr) {
        const auto response = call(method, target, body);
        EXPECT_EQ(response.status, 200) << method << " " << target << ": " << response.body;
        return response.status == 200 ? response.json() : json();
    }
    // Sends a multipart form with the image bytes under `file` and the wanted place inside the
    // solution under `target_path`; the file part's own name carries no extension, so the cases
    // below differ only in bytes and target path.
    HttpResponse upload(const std::string& bytes, const std::string& target_path) {
        return service->request(multipart_request(
            kEditor + "/image", {{"file", bytes, "picture"}, {"target_path", target_path, ""}}));
    }
    // `copy()` is where entering edit mode puts the solution in the library; `original()` is the
    // packaged one that must never change.
    fs::path copy() const { return data.path() / "solutions" / "demo_basic"; }
    fs::path original() const { return packaged.path() / "demo_basic"; }

    TempDir data, packaged;
    std::unique_ptr<ServiceProcess> service;
};

// With the switch off, every editor route answers 403 naming the editor, and nothing is copied
// into the library.
TEST_F(EditorApi, EverythingIsRefusedWhileTheSwitchIsOff) {
    start(false);
    const std::pair<const char*, std::string> routes[] = {{"POST", "/enter"},
                                                          {"POST", "/discard"},
                                                          {"POST", "/export"},
                                                          {"PUT", "/markdown"},
                                                          {"PUT", "/yaml"}};
    for (const auto& [method, path] : routes) {
        // Each route receives an empty JSON object as body, so the refusal does not depend on the
        // body.
        const auto response = call(method, kEditor + path, json::object());
        EXPECT_EQ(response.status, 403) << path;
        EXPECT_NE(response.body.find("editor"), std::string::npos) << response.body;
    }
    EXPECT_EQ(upload(kPng, "intro/x.png").status, 403);
    EXPECT_FALSE(fs::exists(copy()));
    // Switched on at run time, the same service accepts them.
    ok("POST", "/api/meta/editor", {{"enabled", true}});
    ok("POST", kEditor + "/enter");
}

TEST_F(EditorApi, EditsChangeOnlyTheirPartAndDiscardRestoresTheSnapshot) {
    start(true);
    const auto before = tree(original());
    ok("POST", kEditor + "/enter");
    EXPECT_EQ(tree(copy()), before); // copy-on-write into the library

    // Read before the edit to prove the Chinese guide, a separate file, is untouched.
    const auto guide_zh = read_text(copy() / "deploy/guide_zh.md");
    ok("PUT", kEditor + "/markdown",
       {{"file", "deploy/guide.md"},
        {"content", "Edited local text."},
        {"section", {{"preset", "local"}}}});
    const auto guide = read_text(copy() / "deploy/guide.md");
    const auto& old_guide = before.at("deploy/guide.md");
    // The expected guide keeps everything before the local preset's text and from "### Devices"
    // on; the sent content ends up followed by a blank line.
    const auto cut = old_guide.find("Runs on this machine.");
    EXPECT_EQ(guide, old_guide.substr(0, cut) + "Edited local text.\n\n" +
                         old_guide.substr(old_guide.find("### Devices")));
    EXPECT_EQ(read_text(copy() / "deploy/guide_zh.md"), guide_zh);

    ok("PUT", kEditor + "/yaml",
       {{"intro",
         {{"gallery",
           {{{"src", "intro/gallery/cover.png"},
             {"caption_i18n", {{"en", "Cover"}, {"zh", "新封面"}}}}}}}}});
    // The patched captions are read back through the public solution route, one language per
    // request.
    const auto zh = ok("GET", "/api/solutions/demo_basic?lang=zh");
    EXPECT_EQ(zh["gallery"][0]["caption"], "新封面");
    EXPECT_EQ(ok("GET", "/api/solutions/demo_basic?lang=en")["gallery"][0]["caption"], "Cover");

    // A deploy-time field is refused and the file stays as it was.
    const auto manifest = read_text(copy() / "solution.yaml");
    // A patch touching deployment steps is refused with 422, names the field, and leaves
    // solution.yaml as it was.
    const auto refused = call(
        "PUT", kEditor + "/yaml",
        {{"deployment", {{"steps", {{{"id", "install"}, {"script", {{"run", "rm -rf ~"}}}}}}}}});
    EXPECT_EQ(refused.status, 422);
    EXPECT_NE(refused.body.find("deployment"), std::string::npos) << refused.body;
    EXPECT_EQ(read_text(copy() / "solution.yaml"), manifest);
    // Only Markdown files go through the Markdown route.
    EXPECT_EQ(call("PUT", kEditor + "/markdown", {{"file", "solution.yaml"}, {"content", "id: x"}})
                  .status,
              422);

    // Discarding a solution that came from the package removes the library copy, so the packaged
    // caption is served again; a second discard has no edit session and gets 409.
    ok("POST", kEditor + "/discard");
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_EQ(tree(original()), before);
    EXPECT_EQ(ok("GET", "/api/solutions/demo_basic?lang=zh")["gallery"][0]["caption"], "封面");
    EXPECT_EQ(call("POST", kEditor + "/discard").status, 409);

    // A solution that already lives in the library comes back byte for byte as well.
    ok("POST", kEditor + "/enter");
    // This edit is never discarded, so the solution now has its own copy in the library.
    ok("PUT", kEditor + "/yaml", {{"name", "Renamed"}});
    const auto library_before = tree(copy());
    // Entering again snapshots the library copy as it is now; the discard below must restore
    // exactly this state, not delete it.
    ok("POST", kEditor + "/enter");
    ok("PUT", kEditor + "/markdown", {{"file", "intro/description.md"}, {"content", "# Gone\n"}});
    ok("PUT", kEditor + "/yaml", {{"name", "Renamed again"}});
    ok("POST", kEditor + "/discard");
    EXPECT_EQ(tree(copy()), library_before);
}

TEST_F(EditorApi, ImagesAreCheckedAndStayInsideTheSolution) {
    start(true);
    ok("POST", kEditor + "/enter");
    // A PNG inside the solution is stored at exactly the target path, byte for byte.
    const auto stored = upload(kPng, "intro/gallery/1_new.png");
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.json()["path"], "intro/gallery/1_new.png");
    EXPECT_EQ(read_text(copy() / "intro/gallery/1_new.png"), kPng);

    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
    // Refusals by reason: SVG is refused with 415 whatever its name, a PNG under a .jpg name is a
    // mismatch (422), paths leaving the solution or absolute paths get 400, and a body of 50 MiB
    // plus the header gets 413.
    const struct {
        const char* name;
        std::string bytes, target;
        int status;
    } refused[] = {
        {"SVG with a script", svg, "intro/gallery/x.svg", 415},
        {"SVG named .png", svg, "intro/gallery/x.png", 415},
        {"PNG named .jpg", kPng, "intro/gallery/x.jpg", 422},
        {"outside the solution", kPng, "../escape.png", 400},
        {"absolute path", kPng, "/tmp/escape.png", 400},
        {"50 MB", kPng + std::string(50u << 20, 'x'), "intro/gallery/big.png", 413},
    };
    for (const auto& c : refused)
        EXPECT_EQ(upload(c.bytes, c.target).status, c.status) << c.name;
    // None of the refused uploads leave a file behind, including where "../" would have led from
    // the copy.
    EXPECT_FALSE(fs::exists(copy() / "intro/gallery/x.svg"));
    EXPECT_FALSE(fs::exists(copy() / "intro/gallery/big.png"));
    EXPECT_FALSE(fs::exists(data.path() / "solutions/escape.png"));
}

TEST_F(EditorApi, ExportIsAZipUnderTheExportsDirectoryThatImportsBack) {
    start(true);
    ok("POST", kEditor + "/enter");
    // An edit first, so the export carries changed content.
    ok("PUT", kEditor + "/yaml", {{"intro", {{"tags", {"demo", "edited"}}}}});
    // A day-old export is cleaned away by the next one.
    const auto stale = data.path() / "exports" / "export-old";
    fs::create_directories(stale);
    std::ofstream(stale / "old.zip") << "old";
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(25));

    const fs::path zip = ok("POST", kEditor + "/export")["zip_path"].get<std::string>();
    EXPECT_TRUE(zip.is_absolute());
    // Each export gets its own directory directly under exports, with the zip named after the
    // solution.
    EXPECT_EQ(zip.parent_path().parent_path(), data.path() / "exports");
    EXPECT_EQ(zip.filename(), "demo_basic.zip");
    EXPECT_FALSE(fs::exists(stale));

    // Files and public answer are taken before the import so the round trip can be compared with
    // them.
    const auto edited = tree(copy());
    const auto answer = ok("GET", "/api/solutions/demo_basic?lang=en");
    // The zip goes through the two import steps, parse then apply with overwrite onto the same id.
    const auto parsed = service->request(
        multipart_request("/api/solutions/import/parse", {{"file", read_text(zip), "d.zip"}}));
    ASSERT_EQ(parsed.status, 200) << parsed.body;
    const auto package = parsed.json();
    ok("POST", "/api/solutions/import/apply",
       {{"temp_id", package["temp_id"]},
        {"id", "demo_basic"},
        {"conflict_resolution", "overwrite"},
        {"name", "Demo Basic"},
        {"name_i18n", "演示基础"},
        {"summary", "A small fixture solution"},
        {"summary_i18n", "一个小型测试方案"},
        {"category", "automation"},
        {"solution_type", "solution"},
        {"difficulty", "beginner"},
        {"estimated_time", "5 min"},
        {"estimated_time_i18n", "5 分钟"}});
    auto imported = tree(copy());
    // solution.yaml must exist after the import but may differ from the edited one, so it is left
    // out of the file comparison; the public answer must still match exactly.
    EXPECT_EQ(imported.erase("solution.yaml"), 1u);
    auto expected = edited;
    expected.erase("solution.yaml");
    EXPECT_EQ(imported, expected);
    EXPECT_EQ(ok("GET", "/api/solutions/demo_basic?lang=en"), answer);
}

} // namespace
