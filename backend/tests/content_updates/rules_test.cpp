// Content-update rules: version order, allowed source addresses, and the index format.
#include <gtest/gtest.h>

#include "content_updates/content_index.h"
#include "content_updates/source_url.h"
#include "content_updates/version.h"
#include "solutions/solution.h"
#include "support/service_process.h"

namespace {

using namespace qx::content_updates;

TEST(Versions, CompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const auto& c : std::vector<Case>{
             {"1.10.0", "1.9.9", 1}, // numeric, not text order
             {"1.2", "1.2.0", 0},
             {"2", "10", -1},
             {"0.0.1", "0.0.1", 0},
             {"", "0.1", -1}, // an unversioned solution is older than any version
             {"", "", 0},
         }) {
        int order = compare_versions(c.a, c.b);
        // Only the sign of compare_versions is checked, so any positive or negative magnitude is
        // accepted.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
    // Empty components, letters, suffixes, spaces and a ten-digit number are all refused.
    for (const char* bad : {"1..2", "v1", "latest", "1.2-beta", ".1", "1.", "1234567890", "1 .2"})
        EXPECT_FALSE(is_valid_version(bad)) << bad;
    // An invalid version makes compare_versions throw instead of returning an order.
    EXPECT_THROW(compare_versions("1.x", "1.0"), std::invalid_argument);
}

TEST(Versions, SolutionFilesMayCarryOneAndABadOneIsNamed) {
    qx::testing::TempDir root;
    // Each call writes the same solution with the description and guide beside it, so runs differ
    // only in the version line.
    auto write = [&](const std::string& version_line) {
        qx::testing::write_text(root.path() / "s/solution.yaml",
                                "id: s\nname: S\n" + version_line + "deployment:\n  steps: []\n");
        qx::testing::write_text(root.path() / "s/intro/description.md", "# S\n");
        qx::testing::write_text(root.path() / "s/deploy/guide.md", "# Guide\n");
    };
    // An empty string leaves the version key out entirely, and a quoted "1.2" is accepted as text.
    for (const char* line : {"", "version: 1.2.0\n", "version: \"1.2\"\n"}) {
        write(line);
        EXPECT_NO_THROW(qx::solutions::load_solution(root.path() / "s", "packaged")) << line;
    }
    // YAML reads 1.2 as a number, which would turn 1.10 into 1.1.
    for (const char* line : {"version: 1.2\n", "version: latest\n"}) {
        write(line);
        try {
            qx::solutions::load_solution(root.path() / "s", "packaged");
            ADD_FAILURE() << "accepted " << line;
        } catch (const qx::solutions::SolutionError& error) {
            // The refusal must be a SolutionError whose message names the version.
            EXPECT_NE(std::string(error.what()).find("version"), std::string::npos) << error.what();
        }
    }
}

TEST(SourceUrls, HttpsAnywherePlainHttpOnlyOnLoopback) {
    for (const char* allowed :
         {"https://content.example/index.json", "http://127.0.0.1:8080/i.json",
          "http://127.3.4.5/i", "http://[::1]:9/i", "http://localhost/i"})
        EXPECT_NO_THROW(check_source_url(allowed)) << allowed;
    for (const char* refused : {"http://content.example/index.json", "http://192.168.1.2/i",
                                "file:///etc/passwd", "ftp://127.0.0.1/i", "https://user:pw@host/i",
                                "not a url", "http://127.0.0.1.evil.example/i"})
        EXPECT_THROW(check_source_url(refused), SourceError) << refused;

    // The reference is resolved against the index's directory, so "pkg/a.zip" replaces
    // "index.json" and keeps "v1/".
    EXPECT_EQ(resolve_source_url("https://c.example/v1/index.json", "pkg/a.zip"),
              "https://c.example/v1/pkg/a.zip");
    // A relative reference cannot lower an HTTPS index to plain HTTP elsewhere.
    EXPECT_THROW(resolve_source_url("https://c.example/i.json", "http://c.example/a.zip"),
                 SourceError);
}

// One index with one entry; each argument is the JSON text of its field.
std::string index_with(const std::string& id, const std::string& version, const std::string& size,
                       const std::string& url, const std::string& sha256,
                       const std::string& extra = "") {
    // Arguments are pasted in as raw JSON, so strings must carry their own quotes, and `extra`
    // must begin with a comma because it lands just before the entry's closing brace.
    return R"({"solutions": [{"id": )" + id + R"(, "version": )" + version + R"(, "size": )" +
           size + R"(, "url": )" + url + R"(, "sha256": )" + sha256 + extra + "}]}";
}

TEST(ContentIndexFormat, ValidEntriesAreReadAndFaultsNamed) {
    // The digest is 64 uppercase hex characters and is quoted, so it is a JSON string.
    const std::string digest = "\"" + std::string(64, 'A') + "\"";
    auto entries =
        parse_content_index(index_with(R"("alpha")", R"("1.2.0")", "10", R"("a.zip")", digest,
                                       R"(, "name": "Alpha", "name_zh": "阿尔法")"),
                            "http://127.0.0.1:1/dir/index.json");
    ASSERT_EQ(entries.size(), 1u);
    // The relative "a.zip" resolves against the index's "dir/", giving an absolute URL.
    EXPECT_EQ(entries[0].url, "http://127.0.0.1:1/dir/a.zip");
    // The parser stores the digest in lowercase.
    EXPECT_EQ(entries[0].sha256, std::string(64, 'a'));
    EXPECT_EQ(entries[0].size, 10u);
    // Extra name fields such as name_zh end up in the entry's names map.
    EXPECT_EQ(entries[0].names["name_zh"], "阿尔法");

    struct Case {
        std::string document;
        std::string fault;
    };
    // Each case must throw an IndexError whose message contains the given fragment.
    for (const auto& c : std::vector<Case>{
             {"[]", "\"solutions\" list"},
             {"{", "not JSON"},
             {"{\"solutions\":" + std::string(100, '[') + std::string(100, ']') + "}", "deeper"},
             {index_with(R"("../x")", R"("1")", "1", R"("a")", digest), "invalid solution id"},
             {index_with(R"("a")", R"("latest")", "1", R"("a")", digest), "version"},
             {index_with(R"("a")", "1", "1", R"("a")", digest), "version is missing"},
             {index_with(R"("a")", R"("1")", "0", R"("a")", digest), "size"},
             {index_with(R"("a")", R"("1")", "-5", R"("a")", digest), "size"},
             {index_with(R"("a")", R"("1")", "1", R"("a")", R"("00")"), "sha256"},
             {index_with(R"("a")", R"("1")", "1", R"("http://evil.example/a")", digest),
              "not allowed"},
         }) {
        try {
            parse_content_index(c.document, "http://127.0.0.1:1/index.json");
            ADD_FAILURE() << "accepted: " << c.document;
        } catch (const IndexError& error) {
            EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << error.what();
        }
    }
    auto once = index_with(R"("a")", R"("1")", "1", R"("a")", digest);
    // find('{', 1) skips the outer brace at 0 and finds the entry, and rfind(']') ends before the
    // list's close, so item is exactly the one entry object, which is then listed twice to give a
    // duplicate.
    auto item = once.substr(once.find('{', 1), once.rfind(']') - once.find('{', 1));
    EXPECT_THROW(parse_content_index(R"({"solutions": [)" + item + "," + item + "]}",
                                     "http://127.0.0.1:1/i"),
                 IndexError);
}

} // namespace
