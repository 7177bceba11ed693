// A solution library holding hostile or damaged files, as packages, crashes and other
// programs can leave it: the service starts, lists what loads, says why the rest does
// not, cleans up after interrupted saves, and no request reaches outside the solutions.
#include <gtest/gtest.h>

#include <set>

#include "support/service_process.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::HttpRequest;
using qx::testing::HttpResponse;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;
using qx::testing::TempDir;
using qx::testing::write_text;

// Starts the real service process over a data directory seeded with one good solution and several
// broken ones, then checks its HTTP answers, its log and the files left on disk. SetUp writes
// every fixture before the ServiceProcess is created, because the start-up scan and the cleanup
// these tests observe happen only when the service starts. bomb, deep and badtext each break a
// different parser limit, and linked is a symlink to a folder outside the library. demo_basic
// gains stray temp files, a dangling link and a file whose name is not UTF-8.
const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/solutions/catalog";

// Writes the three files every seeded solution carries, so the only fault left in bomb, deep and
// badtext is the one in its manifest.
void write_solution(const fs::path& dir, const std::string& manifest) {
    write_text(dir / "solution.yaml", manifest);
    write_text(dir / "intro/description.md", "# Intro\n");
    write_text(dir / "deploy/guide.md", "# Guide\n");
}

// With steps: [] the manifest is otherwise complete, and callers append the single damaging key
// after it.
std::string minimal_manifest(const std::string& id) {
    return "id: " + id + "\nname: " + id + "\ndeployment:\n  steps: []\n";
}

// Nine aliases of the level below at each of nine levels: 9^10 values once expanded.
std::string alias_bomb() {
    // Each level's list names the previous anchor nine times, once before the inner loop and eight
    // times inside it, so l1 expands to 81 scalars and each further level multiplies that by nine.
    std::string text = minimal_manifest("bomb") + "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= 9; ++level) {
        const auto previous = "*l" + std::to_string(level - 1);
        text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" + previous;
        for (int i = 1; i < 9; ++i)
            text += ", " + previous;
        text += "]\n";
    }
    return text;
}

HttpRequest upload(const std::string& target, const std::string& path, const std::string& data) {
    const std::string boundary = "qxLibrarySafety";
    HttpRequest request{"POST", target, {}, {}};
    request.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n" +
                   path + "\r\n--" + boundary +
                   "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"
                   "Content-Type: application/octet-stream\r\n\r\n" +
                   data + "\r\n--" + boundary + "--\r\n";
    request.headers["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    request.headers["Content-Length"] = std::to_string(request.body.size());
    return request;
}

class LibrarySafety : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(library());
        fs::copy(kCatalog / "demo_basic", demo(), fs::copy_options::recursive);
        write_solution(library() / "bomb", alias_bomb());
        // 100000 opening brackets followed by as many closing ones form one nested flow sequence,
        // far past the depth of 64 the log must name.
        write_solution(library() / "deep", minimal_manifest("deep") +
                                               "x: " + std::string(100000, '[') +
                                               std::string(100000, ']') + "\n");
        write_solution(library() / "badtext", minimal_manifest("badtext") + "note: caf\xe9\n");
        write_solution(elsewhere.path() / "linked", minimal_manifest("linked"));
        // The link target lives in the other TempDir, so any write that followed the link would
        // show up under elsewhere, which the first test checks.
        fs::create_directory_symlink(elsewhere.path() / "linked", library() / "linked");
        // Left behind by saves that were killed, beside one hidden file of the author's.
        write_text(demo() / "deploy/.guide.md.Ab12Cd", "half a gui");
        // Both of these names look like leftovers of an interrupted save and must be gone after
        // start, while .keep.backup next to them must survive.
        write_text(demo() / ".solution.yaml.partial-Zz99Yy", "id: dem");
        write_text(demo() / "deploy/.keep.backup", "mine");
        // The relative target missing_dir does not exist, leaving a dangling link inside deploy
        // that the broken-link cases send paths through.
        fs::create_directory_symlink("missing_dir", demo() / "deploy/broken");
        write_text(demo() / "intro/caf\xe9.txt", "a name that is not UTF-8");

        // The service is created last so that its start sees every file written above.
        ServiceOptions options;
        options.data_dir = data.path();
        service = std::make_unique<ServiceProcess>(options);
    }

    fs::path library() const { return data.path() / "solutions"; }
    fs::path demo() const { return library() / "demo_basic"; }
    // Keeps only the id of each listed row, so comparisons ignore every other listed property.
    std::set<std::string> listed() const {
        const auto list = service->get("/api/solutions");
        EXPECT_EQ(list.status, 200) << list.body;
        std::set<std::string> ids;
        for (const auto& row : list.json())
            ids.insert(row["id"].get<std::string>());
        return ids;
    }

    // data is the service's data directory with the library under solutions; elsewhere lies
    // outside it and holds only the link target.
    TempDir data, elsewhere;
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(LibrarySafety, SolutionsThatCannotLoadAreSkippedWithTheReasonAndTheRestIsListed) {
    // Only demo_basic loads: bomb, deep and badtext fail to parse, and linked is a symbolic link.
    EXPECT_EQ(listed(), std::set<std::string>{"demo_basic"});
    const auto log = service->log();
    for (const char* reason :
         {"aliases are expanded", "nested deeper than 64", "not valid UTF-8", "symbolic link"})
        EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
    // A link to a solution elsewhere is neither listed nor written through.
    EXPECT_EQ(
        service->send("PUT", "/api/solutions/linked/files/notes.md", R"({"content":"x"})").status,
        404);
    // A 404 alone would not show that nothing was written, so the link target folder is checked
    // directly.
    EXPECT_FALSE(fs::exists(elsewhere.path() / "linked/notes.md"));
}

TEST_F(LibrarySafety, InterruptedSavesAreCleanedUpAtStartAndNothingElse) {
    EXPECT_FALSE(fs::exists(demo() / "deploy/.guide.md.Ab12Cd"));
    EXPECT_FALSE(fs::exists(demo() / ".solution.yaml.partial-Zz99Yy"));
    // The hidden backup and the real guide both survive, showing that the cleanup matches
    // save-leftover names rather than every dot file.
    EXPECT_TRUE(fs::exists(demo() / "deploy/.keep.backup"));
    EXPECT_TRUE(fs::exists(demo() / "deploy/guide.md"));
}

TEST_F(LibrarySafety, TextThatIsNotUtf8IsRefusedOnWriteAndTheCatalogueStays) {
    // The three refusals cover bytes that are not UTF-8 in the manifest, in a markdown file and in
    // the uploaded file's name. Each must get 422, and the listing must still show demo_basic
    // afterwards.
    const auto yaml = service->request(upload("/api/solutions/demo_basic/assets", "solution.yaml",
                                              "id: demo_basic\nname: \xff\n"));
    EXPECT_EQ(yaml.status, 422) << yaml.body;
    const auto guide =
        service->request(upload("/api/solutions/demo_basic/assets", "deploy/notes.md", "caf\xe9"));
    EXPECT_EQ(guide.status, 422) << guide.body;
    const auto name = service->request(
        upload("/api/solutions/demo_basic/assets", "intro/gallery/\xff.png", "png"));
    EXPECT_EQ(name.status, 422) << name.body;
    EXPECT_EQ(listed(), std::set<std::string>{"demo_basic"});
    // Binary assets are not text: they are stored as they are.
    EXPECT_EQ(
        service->request(upload("/api/solutions/demo_basic/assets", "intro/x.png", "\xff\xd8"))
            .status,
        200);
    // A file whose name is not UTF-8 is left out of listings and exports, not fatal to them.
    EXPECT_EQ(service->get("/api/solutions/demo_basic/files").status, 200);
    // The export also has to succeed despite the file with the non-UTF-8 name planted in SetUp.
    EXPECT_EQ(service->get("/api/solutions/demo_basic/export").status, 200);
}

TEST_F(LibrarySafety, OnlySolutionFoldersCanBeDeleted) {
    const auto package =
        qx::testing::build_zip({{"parked/solution.yaml", minimal_manifest("parked")},
                                {"parked/intro/description.md", "# P\n"},
                                {"parked/deploy/guide.md", "# Guide\n"}});
    // Parsing an import without applying it leaves a session folder under .imports, which gives
    // the delete attempts below a real folder to aim at.
    HttpRequest parse = upload("/api/solutions/import/parse", "", package);
    ASSERT_EQ(service->request(parse).status, 200);
    ASSERT_FALSE(fs::is_empty(library() / ".imports"));

    // The ids mix the imports folder itself, percent-encoded dots and slash, a staging-style name,
    // an underscore prefix, a capitalised name and a leading space. Each must get a 4xx answer,
    // never a 5xx.
    for (const char* id : {".imports", "%2Eimports", "%2E%2E", ".staging-x", "_hidden", "Demo",
                           "a%2Fb", "%20demo_basic"}) {
        const auto answer = service->send("DELETE", std::string("/api/solutions/") + id, "");
        EXPECT_GE(answer.status, 400) << id;
        EXPECT_LT(answer.status, 500) << id << ": " << answer.body;
    }
    EXPECT_FALSE(fs::is_empty(library() / ".imports"));
    EXPECT_FALSE(fs::exists(data.path() / "trash"));
    // A library solution that does not load can still be removed.
    EXPECT_EQ(service->send("DELETE", "/api/solutions/bomb", "").status, 200);
    // The folder itself must be gone, not just its entry in the listing.
    EXPECT_FALSE(fs::exists(library() / "bomb"));
}

TEST_F(LibrarySafety, BrokenLinksAndWrongTypesGetClearClientErrors) {
    struct Case {
        const char* method;
        std::string target, body;
    };
    // The first four requests reach a path through the dangling deploy/broken link; the rest send
    // JSON whose values have the wrong type for their fields.
    const std::vector<Case> cases = {
        {"PUT", "/api/solutions/demo_basic/files/deploy/broken/run.sh", R"({"content":"x"})"},
        {"GET", "/api/solutions/demo_basic/assets/deploy/broken/run.sh", ""},
        {"GET", "/api/solutions/demo_basic/content/deploy/broken/run.sh", ""},
        {"DELETE", "/api/solutions/demo_basic/files/deploy/broken/run.sh", ""},
        {"PUT", "/api/solutions/demo_basic", R"({"name":5,"summary":"s"})"},
        {"POST", "/api/solutions/", R"({"id":"fresh","name":["a"],"summary":"s"})"},
        {"PUT", "/api/solutions/demo_basic/links", R"({"wiki":5})"},
        {"PUT", "/api/solutions/demo_basic/tags", R"(["a",5])"},
        {"PUT", "/api/solutions/demo_basic/enabled", R"({"enabled":"on"})"},
        {"POST", "/api/solutions/import/apply", R"({"temp_id":5})"},
        {"POST", "/api/deployments/start", R"({"solution_id":5})"},
    };
    for (const auto& c : cases) {
        const auto answer = service->send(c.method, c.target, c.body);
        EXPECT_GE(answer.status, 400) << c.method << " " << c.target;
        EXPECT_LT(answer.status, 500) << c.method << " " << c.target << ": " << answer.body;
        // value falls back to an empty string when detail is missing, so the next check catches
        // both a missing and an empty detail. The third check keeps the JSON library's exception
        // text out of the reply.
        const auto detail = answer.json().value("detail", "");
        EXPECT_FALSE(detail.empty()) << c.target;
        EXPECT_EQ(detail.find("json.exception"), std::string::npos) << c.target << ": " << detail;
    }
    // After every refused request, the file listing of demo_basic still answers 200.
    EXPECT_EQ(service->get("/api/solutions/demo_basic/files").status, 200);
}

} // namespace
