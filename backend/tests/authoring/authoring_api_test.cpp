// The authoring endpoints against a running quorvex: a packaged catalogue (demo_basic)
// beneath an empty writable library in a temporary data directory.
#include <gtest/gtest.h>

#include "support/multipart_form.h"
#include "support/service_process.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::HttpResponse;
using qx::testing::read_text;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;
using qx::testing::TempDir;

// The directory comes from a macro given at build time. Each test copies demo_basic from it rather
// than using it in place.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";
// The upload form of the shared test support, under this file's short name.
constexpr auto& multipart = qx::testing::multipart_request;

// Builds a complete, valid body for creating or editing a solution. Keys in extra replace
// top-level keys (a shallow merge), so a test varies one field. For example, form("", {{"id",
// "nameless"}}) sends an empty name.
json form(const std::string& name, json extra = json::object()) {
    json body = {{"name", name},
                 {"name_i18n", ""},
                 {"summary", name + " summary"},
                 {"summary_i18n", ""},
                 {"category", "sensing"},
                 {"solution_type", "solution"},
                 {"difficulty", "beginner"},
                 {"estimated_time", "30min"}};
    body.update(extra);
    return body;
}

// Each test gets its own data directory and a packaged directory holding a copy of demo_basic,
// with a fresh service process over both.
class AuthoringApi : public testing::Test {
protected:
    void SetUp() override {
        // The copy lets tests compare the packaged solution.yaml before and after edits without
        // touching the shared fixture.
        fs::copy(kCatalog / "demo_basic", packaged.path() / "demo_basic",
                 fs::copy_options::recursive);
        ServiceOptions options;
        options.data_dir = data.path();
        options.environment = {{"QX_SOLUTIONS_DIR", packaged.path().string()}};
        service = std::make_unique<ServiceProcess>(options);
    }

    HttpResponse call(const std::string& method, const std::string& target,
                      const json& body = nullptr) {
        // A null body is sent as an empty string; any other value is sent serialised.
        return service->send(method, target, body.is_null() ? "" : body.dump());
    }
    // Expects 200. The answer is parsed as JSON when its content type contains "json"; otherwise
    // the raw body comes back as a JSON string. That is why file contents are compared with
    // json("...").
    json ok(const std::string& method, const std::string& target, const json& body = nullptr) {
        const auto response = call(method, target, body);
        EXPECT_EQ(response.status, 200) << method << " " << target << ": " << response.body;
        return response.headers.count("content-type") &&
                       response.header("content-type").find("json") != std::string::npos
                   ? response.json()
                   : json(response.body);
    }
    // Gives "" when the error answer has no detail field.
    std::string detail(const HttpResponse& response) { return response.json().value("detail", ""); }
    // include_disabled=true keeps switched-off solutions in the list, so listed() does not depend
    // on the enable switch.
    json list() { return ok("GET", "/api/solutions?include_disabled=true"); }
    bool listed(const std::string& id) {
        for (const auto& row : list())
            if (row["id"] == id) return true;
        return false;
    }
    // The writable library lies under the data directory, apart from the packaged copy.
    fs::path library() const { return data.path() / "solutions"; }

    // Members are destroyed in reverse order of declaration, so the service stops before its two
    // directories are removed.
    TempDir data, packaged;
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(AuthoringApi, CreatedSolutionIsListedLoadsAndPassesTheGuideCheck) {
    // name_i18n carries the Chinese name, which is returned when the solution is read with
    // lang=zh.
    ok("POST", "/api/solutions/",
       form("Air Monitor", {{"id", "air_monitor"}, {"name_i18n", "空气监测"}}));
    const auto detail = ok("GET", "/api/solutions/air_monitor?lang=zh");
    EXPECT_EQ(detail["name"], "空气监测");
    EXPECT_EQ(detail["category"], "sensing");
    EXPECT_TRUE(listed("air_monitor"));
    const auto report = ok("GET", "/api/solutions/air_monitor/validate-guides");
    EXPECT_TRUE(report["valid"]) << report.dump();
    EXPECT_TRUE(report["warnings"].empty());
    EXPECT_EQ(report["en_presets"], json({"default"}));
    // A newly created solution has exactly these five top-level files, in this order: descriptions
    // and guides in both languages, plus solution.yaml.
    const auto files = ok("GET", "/api/solutions/air_monitor/files")["files"];
    std::vector<std::string> top;
    for (const auto& node : files)
        top.push_back(node["path"]);
    EXPECT_EQ(top, (std::vector<std::string>{"description.md", "description_zh.md", "guide.md",
                                             "guide_zh.md", "solution.yaml"}));
    EXPECT_EQ(ok("GET", "/api/solutions/air_monitor/deployment")["presets"][0]["id"], "default");
}

// Ids that start with a digit or contain capitals, hyphens or path parts are refused, as is the
// empty id. "demo_3d" shows that digits after the first character pass. Reusing a packaged id
// gives 409. A missing name gives 422 and leaves no directory behind.
TEST_F(AuthoringApi, CreateRefusesBadIdsDuplicatesAndMissingFields) {
    for (const char* id : {"3d_demo", "Demo", "demo-x", "", "../x"})
        EXPECT_EQ(call("POST", "/api/solutions/", form("X", {{"id", id}})).status, 422) << id;
    EXPECT_EQ(call("POST", "/api/solutions/", form("X", {{"id", "demo_3d"}})).status, 200);
    EXPECT_EQ(call("POST", "/api/solutions/", form("X", {{"id", "demo_basic"}})).status, 409);
    EXPECT_EQ(call("POST", "/api/solutions/", form("", {{"id", "nameless"}})).status, 422);
    EXPECT_FALSE(fs::exists(library() / "nameless"));
}

TEST_F(AuthoringApi, EditingAPackagedSolutionCopiesItAndLeavesTheOriginal) {
    const auto original = read_text(packaged.path() / "demo_basic/solution.yaml");
    // The id in a PUT body is ignored, and the path decides which solution changes.
    ok("PUT", "/api/solutions/demo_basic", form("Renamed", {{"id", "ignored"}}));
    // Tags are trimmed, and duplicates and empty entries are dropped, keeping first-seen order:
    // {"vision", " Edge ", "vision", ""} becomes {"vision", "Edge"}.
    ok("PUT", "/api/solutions/demo_basic/tags", json{"vision", " Edge ", "vision", ""});
    ok("PUT", "/api/solutions/demo_basic/links",
       {{"wiki", "https://wiki.example"}, {"github", ""}});
    // The packaged file is byte-for-byte unchanged, because edits go to a copy in the library
    // layer.
    EXPECT_EQ(read_text(packaged.path() / "demo_basic/solution.yaml"), original);

    const auto structure = ok("GET", "/api/solutions/demo_basic/structure");
    EXPECT_EQ(structure["layer"], "library");
    EXPECT_EQ(structure["intro"]["tags"], json({"vision", "Edge"}));
    EXPECT_EQ(structure["intro"]["links"]["wiki"], "https://wiki.example");
    const auto detail = ok("GET", "/api/solutions/demo_basic");
    EXPECT_EQ(detail["name"], "Renamed");
    // Untouched parts survive the rewrite, quoted texts included.
    const auto deployment = ok("GET", "/api/solutions/demo_basic/deployment");
    // The default stays the string "8080" after the YAML is rewritten, not the number 8080.
    EXPECT_EQ(deployment["devices"][0]["user_inputs"][0]["default"], "8080");
    // A link using the javascript: scheme is refused.
    EXPECT_EQ(
        call("PUT", "/api/solutions/demo_basic/links", {{"wiki", "javascript:alert(1)"}}).status,
        422);
}

TEST_F(AuthoringApi, BothLanguagesEstimatedTimeAndTagsAreEditedAndEnglishOnlyEditsKeepChinese) {
    ok("PUT", "/api/solutions/demo_basic",
       form("Demo", {{"estimated_time", "45min"}, {"estimated_time_i18n", "45分钟"}}));
    // The object form sets the English and Chinese tag lists separately.
    ok("PUT", "/api/solutions/demo_basic/tags", {{"en", {"edge", "vision"}}, {"zh", {"边缘"}}});
    auto intro = [&](const char* lang) {
        return ok("GET", std::string("/api/solutions/demo_basic?lang=") + lang);
    };
    EXPECT_EQ(intro("en")["estimated_time"], "45min");
    EXPECT_EQ(intro("zh")["estimated_time"], "45分钟");
    EXPECT_EQ(intro("en")["tags"], json({"edge", "vision"}));
    EXPECT_EQ(intro("zh")["tags"], json({"边缘"}));

    // A plain list and a form without the Chinese time change only the English side.
    ok("PUT", "/api/solutions/demo_basic/tags", json{"edge"});
    // Because this form omits estimated_time_i18n, the Chinese time set earlier must survive.
    ok("PUT", "/api/solutions/demo_basic", form("Demo", {{"estimated_time", "1h"}}));
    EXPECT_EQ(intro("en")["tags"], json({"edge"}));
    EXPECT_EQ(intro("zh")["tags"], json({"边缘"}));
    EXPECT_EQ(intro("en")["estimated_time"], "1h");
    EXPECT_EQ(intro("zh")["estimated_time"], "45分钟");

    // An empty Chinese list falls back to the English tags.
    ok("PUT", "/api/solutions/demo_basic/tags", {{"en", {"edge"}}, {"zh", json::array()}});
    // An empty Chinese list makes Chinese reads show the English tags.
    EXPECT_EQ(intro("zh")["tags"], json({"edge"}));
    // Refused: a Chinese list without an English one, an English value that is not an array, and a
    // non-string tag.
    for (const char* bad : {R"({"zh":["x"]})", R"({"en":"x"})", R"({"en":[],"zh":[1]})"})
        EXPECT_EQ(call("PUT", "/api/solutions/demo_basic/tags", json::parse(bad)).status, 422)
            << bad;
}

TEST_F(AuthoringApi, ContentFilesAssetsAndFilePaths) {
    ok("POST", "/api/solutions/", form("Files", {{"id", "files_demo"}}));
    // Writes the description through the content endpoint. Reading it back gives plain text, which
    // ok() wraps as a JSON string.
    ok("POST", "/api/solutions/files_demo/content/description.md", {{"content", "# New intro\n"}});
    EXPECT_EQ(ok("GET", "/api/solutions/files_demo/content/description.md"), json("# New intro\n"));
    // solution.yaml cannot be written through the content endpoint.
    EXPECT_EQ(
        call("POST", "/api/solutions/files_demo/content/solution.yaml", {{"content", "x"}}).status,
        422);

    // A guide that breaks the solution is refused and the old one stays.
    const auto guide = ok("GET", "/api/solutions/files_demo/content/guide.md");
    // The guide declares a preset named ghost. The write is refused, the detail must name it, the
    // old guide stays, and the solution is still listed.
    const auto broken = call("POST", "/api/solutions/files_demo/content/guide.md",
                             {{"content", "## Preset: Ghost {#ghost}\n"}});
    EXPECT_EQ(broken.status, 422);
    EXPECT_NE(detail(broken).find("ghost"), std::string::npos) << broken.body;
    EXPECT_EQ(ok("GET", "/api/solutions/files_demo/content/guide.md"), guide);
    EXPECT_TRUE(listed("files_demo"));

    // A multipart upload: the file part carries a file name, path gives the target inside the
    // solution, and update_field points intro.cover_image at that path.
    const auto upload = service->request(
        multipart("/api/solutions/files_demo/assets", {{"file", "PNGDATA", "cover.png"},
                                                       {"path", "gallery/cover.png", ""},
                                                       {"update_field", "intro.cover_image", ""}}));
    EXPECT_EQ(upload.status, 200) << upload.body;
    EXPECT_EQ(read_text(library() / "files_demo/gallery/cover.png"), "PNGDATA");
    EXPECT_EQ(ok("GET", "/api/solutions/files_demo")["cover_image"], "gallery/cover.png");

    // The encoded slash keeps deploy/notes.txt in one segment; the write creates the deploy
    // directory.
    ok("PUT", "/api/solutions/files_demo/files/deploy%2Fnotes.txt", {{"content", "notes"}});
    EXPECT_EQ(read_text(library() / "files_demo/deploy/notes.txt"), "notes");
    ok("DELETE", "/api/solutions/files_demo/files/deploy%2Fnotes.txt");
    EXPECT_FALSE(fs::exists(library() / "files_demo/deploy/notes.txt"));
    // guide.md is a required file and cannot be deleted.
    EXPECT_EQ(call("DELETE", "/api/solutions/files_demo/files/guide.md").status, 422); // required

    // status / 100 == 4 accepts any 4xx answer for traversal, absolute and hidden-file paths.
    for (const char* path : {"..%2F..%2Fescape.txt", "%2Fetc%2Fpasswd", ".hidden"})
        EXPECT_EQ(
            call("PUT", std::string("/api/solutions/files_demo/files/") + path, {{"content", "x"}})
                    .status /
                100,
            4)
            << path;
    EXPECT_FALSE(fs::exists(library() / "escape.txt"));
    // A traversal in the asset path answers 400, and nothing is written outside the solution.
    const auto escape =
        service->request(multipart("/api/solutions/files_demo/assets",
                                   {{"file", "x", "x.png"}, {"path", "../../escape.png", ""}}));
    EXPECT_EQ(escape.status, 400);
    EXPECT_FALSE(fs::exists(data.path() / "escape.png"));
}

// Uploaded files are copied into place piece by piece: bytes that look like the form's
// boundary, characters split between pieces and bad text far into a file all come out right.
TEST_F(AuthoringApi, UploadedFilesAreCopiedIntoPlaceInPieces) {
    ok("POST", "/api/solutions/", form("Pieces", {{"id", "pieces"}}));
    std::string binary;
    // Builds just over 3 MiB ((3 << 20) + 17 bytes). At every 4096th index it inserts CRLF, "--"
    // and the first ten characters of the form boundary, a near-match a boundary scanner must not
    // stop at. Every other byte is i * 7 cut to a char.
    for (std::size_t i = 0; binary.size() < (3u << 20) + 17; ++i)
        binary += i % 4096 == 0 ? "\r\n--" + qx::testing::kFormBoundary.substr(0, 10)
                                : std::string(1, char(i * 7));
    const auto put = [&](const std::string& path, const std::string& bytes) {
        return service->request(multipart("/api/solutions/pieces/assets",
                                          {{"file", bytes, "upload.bin"}, {"path", path, ""}}));
    };
    EXPECT_EQ(put("models/weights.bin", binary).status, 200);
    EXPECT_EQ(read_text(library() / "pieces/models/weights.bin"), binary);

    // A Chinese character across each 64 KiB piece boundary of a text file.
    std::string notes;
    // Each pass pads with 'a' so a three-byte "中" starts one byte before every 65536-byte
    // boundary. The first pass adds 65535 bytes of padding, so the size becomes 65538. The second
    // pass adds 65533 bytes, so the next character sits at 131071..131073, straddling 131072.
    while (notes.size() < 300'000)
        notes += std::string(65'535 - notes.size() % 65'536, 'a') + "中";
    EXPECT_EQ(put("notes.md", notes).status, 200);
    EXPECT_EQ(read_text(library() / "pieces/notes.md"), notes);

    // Refused text files: an invalid 0xff byte at the very end, a cut at 65536 that keeps only the
    // first byte of a character, and an embedded NUL. After each refusal, the previous notes.md
    // must remain.
    for (const auto& bad : {notes + "\xff", notes.substr(0, 65'536), std::string("a\0b", 3)}) {
        const auto refused = put("notes.md", bad);
        EXPECT_EQ(refused.status, 422) << refused.body;
        EXPECT_EQ(read_text(library() / "pieces/notes.md"), notes); // the old text stays
    }
    // An invalid byte in guide.md is refused too, so the guides still validate.
    EXPECT_EQ(put("guide.md", std::string("\xff")).status, 422);
    EXPECT_EQ(ok("GET", "/api/solutions/pieces/validate-guides")["valid"], true);
}

TEST_F(AuthoringApi, EnableSwitchAndDeletion) {
    ok("PUT", "/api/solutions/demo_basic/enabled", {{"enabled", false}});
    EXPECT_EQ(ok("GET", "/api/solutions/demo_basic")["enabled"], false);
    // A non-boolean value gives 422, and an unknown solution gives 404.
    EXPECT_EQ(call("PUT", "/api/solutions/demo_basic/enabled", {{"enabled", "no"}}).status, 422);
    EXPECT_EQ(call("PUT", "/api/solutions/nothing/enabled", {{"enabled", true}}).status, 404);

    // Shipped solutions cannot be deleted, only switched off.
    EXPECT_EQ(call("DELETE", "/api/solutions/demo_basic").status, 409);

    ok("POST", "/api/solutions/", form("Trash me", {{"id", "trash_me"}}));
    ok("POST", "/api/solutions/", form("Gone", {{"id", "gone"}}));
    // A plain delete moves the solution into data/trash under its id followed by "-", while
    // permanent=true leaves no trash entry. That is why exactly one entry is expected.
    ok("DELETE", "/api/solutions/trash_me");
    ok("DELETE", "/api/solutions/gone?permanent=true");
    EXPECT_FALSE(listed("trash_me"));
    EXPECT_FALSE(listed("gone"));
    std::vector<std::string> trashed;
    for (const auto& entry : fs::directory_iterator(data.path() / "trash"))
        trashed.push_back(entry.path().filename().string());
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_TRUE(trashed[0].starts_with("trash_me-"));
    EXPECT_TRUE(fs::exists(data.path() / "trash" / trashed[0] / "solution.yaml"));
    EXPECT_EQ(call("DELETE", "/api/solutions/gone").status, 404);

    // Deleting an edited copy of a shipped solution brings the shipped one back.
    ok("PUT", "/api/solutions/demo_basic", form("Edited"));
    // Deleting the library copy of a packaged solution reports the packaged layer as restored, and
    // its fixture name comes back.
    EXPECT_EQ(ok("DELETE", "/api/solutions/demo_basic")["restored_layer"], "packaged");
    EXPECT_EQ(ok("GET", "/api/solutions/demo_basic")["name"], "Demo Basic");
}

TEST_F(AuthoringApi, ExportImportRoundTripAndConflictResolutions) {
    ok("POST", "/api/solutions/", form("Travel", {{"id", "travel"}, {"summary_i18n", "旅行"}}));
    ok("POST", "/api/solutions/travel/content/description.md", {{"content", "# Travelled\n"}});
    const auto zip = call("GET", "/api/solutions/travel/export");
    ASSERT_EQ(zip.status, 200);
    EXPECT_EQ(zip.header("content-type"), "application/zip");
    // Exporting may not leave files behind in an exports directory.
    EXPECT_FALSE(fs::exists(data.path() / "exports") && !fs::is_empty(data.path() / "exports"));

    auto parse = [&](const std::string& bytes) {
        return service->request(
            multipart("/api/solutions/import/parse", {{"file", bytes, "travel.zip"}}));
    };
    // The parse answer reports the package's id and whether it clashes with an existing solution
    // ("travel" exists, so conflict is true). It also gives the i18n summary, the file list, the
    // guide structure and the temp_id used to apply it.
    const auto package = parse(zip.body).json();
    EXPECT_EQ(package["solution_id"], "travel");
    EXPECT_EQ(package["conflict"], true);
    EXPECT_EQ(package["summary_i18n"]["zh"], "旅行");
    EXPECT_NE(std::find(package["files"].begin(), package["files"].end(), "description.md"),
              package["files"].end());
    EXPECT_EQ(package["guide_structure"]["presets"][0]["id"], "default");

    // The apply body is a full form plus the temp_id from parsing, the target id and the conflict
    // resolution.
    auto apply = [&](const std::string& id, const std::string& resolution,
                     const std::string& name) {
        return call("POST", "/api/solutions/import/apply",
                    form(name, {{"temp_id", package["temp_id"]},
                                {"id", id},
                                {"conflict_resolution", resolution}}));
    };
    // "cancel" keeps the existing solution: the same id is refused, a new one works.
    EXPECT_EQ(apply("travel", "cancel", "Travel again").status, 409);
    // With "cancel", a different id still imports the package under the new name with its files.
    EXPECT_EQ(apply("travel_copy", "cancel", "Travel copy").status, 200);
    EXPECT_EQ(ok("GET", "/api/solutions/travel_copy")["name"], "Travel copy");
    EXPECT_EQ(ok("GET", "/api/solutions/travel_copy/content/description.md"),
              json("# Travelled\n"));
    EXPECT_EQ(ok("GET", "/api/solutions/travel")["name"], "Travel");
    // The package is used up once applied.
    EXPECT_EQ(apply("travel_2", "cancel", "X").status, 404);

    // "overwrite" replaces the existing solution; the old copy goes to the trash.
    const auto second = parse(zip.body).json();
    // The first package is used up, so a second parse supplies a fresh temp_id for the overwrite.
    const auto replaced = call("POST", "/api/solutions/import/apply",
                               form("Travel replaced", {{"temp_id", second["temp_id"]},
                                                        {"id", "travel"},
                                                        {"conflict_resolution", "overwrite"}}));
    EXPECT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(ok("GET", "/api/solutions/travel")["name"], "Travel replaced");
    EXPECT_EQ(ok("GET", "/api/solutions/travel/content/description.md"), json("# Travelled\n"));
    EXPECT_FALSE(fs::is_empty(data.path() / "trash"));
    // Applying empties the .imports staging directory in the library.
    EXPECT_TRUE(fs::is_empty(library() / ".imports"));
}

TEST_F(AuthoringApi, FailedImportsLeaveTheCatalogueAsItWas) {
    const auto before = list();
    for (const auto& bytes :
         {std::string("not a zip"),
          qx::testing::build_zip({{"solution.yaml", "id: evil\nname: E\ndeployment: {steps: []}\n"},
                                  {"../../evil.txt", "x"}}),
          qx::testing::build_zip({{"evil/solution.yaml", "id: evil\nname: E\n"}}), // no deployment
          qx::testing::build_zip({{"readme.md", "no solution here"}})}) {
        // Four uploads must each answer 422 with a detail: a non-zip, a package with a traversal
        // entry, a solution with no deployment, and a package with no solution.yaml.
        const auto response =
            service->request(multipart("/api/solutions/import/parse", {{"file", bytes, "p.zip"}}));
        EXPECT_EQ(response.status, 422) << response.body;
        EXPECT_FALSE(detail(response).empty());
    }
    // A temp_id containing path parts is refused, so apply cannot reach outside the staging
    // directory.
    EXPECT_EQ(call("POST", "/api/solutions/import/apply",
                   form("X", {{"temp_id", "../../solutions"}, {"id", "x"}}))
                  .status,
              422);
    // After all the failures, the listing is identical, nothing escaped into the data directory,
    // and staging is absent or empty.
    EXPECT_EQ(list(), before);
    EXPECT_FALSE(fs::exists(data.path() / "evil.txt"));
    EXPECT_TRUE(!fs::exists(library() / ".imports") || fs::is_empty(library() / ".imports"));
}

} // namespace
