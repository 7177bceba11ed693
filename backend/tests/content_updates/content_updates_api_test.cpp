// Content updates through the running service, against a content index served on loopback:
// what a check offers, installing one or all updates, and refusing bad packages without
// changing anything.
#include <gtest/gtest.h>

#include <filesystem>

#include "content_updates/digest.h"
#include "content_updates/minisign_signer.h"
#include "content_updates/static_server.h"
#include "support/service_process.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using qx::content_updates::sha256_hex;
using qx::testing::build_zip;
using qx::testing::ServiceOptions;
using qx::testing::ServiceProcess;
using qx::testing::StaticServer;
using qx::testing::TempDir;
using qx::testing::write_text;

// Minimal solution.yaml text with no steps. The version is quoted, so "2.0" stays a string instead
// of being read as a YAML number.
std::string manifest(const std::string& id, const std::string& name, const std::string& version) {
    return "id: " + id + "\nname: " + name + "\nversion: \"" + version +
           "\"\ndeployment:\n  steps: []\n";
}

// The files of a minimal solution, under `prefix` inside a package.
std::vector<qx::testing::ZipEntry> solution_files(const std::string& prefix, const std::string& id,
                                                  const std::string& name,
                                                  const std::string& version) {
    // A prefix such as "beta/" nests the solution inside a directory of the package; an empty
    // prefix puts it at the archive root.
    return {{prefix + "solution.yaml", manifest(id, name, version)},
            {prefix + "intro/description.md", "# " + name + "\n"},
            {prefix + "deploy/guide.md", "# Guide\n"}};
}

// Lays out the same three files on disk under root/<id>/, as an already installed solution.
void write_solution(const fs::path& root, const std::string& id, const std::string& name,
                    const std::string& version) {
    for (const auto& file : solution_files("", id, name, version))
        write_text(root / id / file.name, file.data);
}

// One index entry together with its package bytes. An empty digest means publish() computes the
// package's real SHA-256.
struct Published {
    std::string id, name, version, package;
    std::string digest = ""; // default: the package's real digest
};

class ContentUpdatesApi : public ::testing::Test {
protected:
    // The packaged catalogue holds alpha 1.0.0 and steady 2.0. The service installs updates into
    // its own directory, fetches the index from the local content server, and checks it against
    // the publisher's key. Nothing is published yet, so each test publishes before calling the
    // service.
    void SetUp() override {
        write_solution(packaged.path(), "alpha", "Alpha", "1.0.0");
        write_solution(packaged.path(), "steady", "Steady", "2.0");
        ServiceOptions options;
        options.environment = {{"QX_SOLUTIONS_DIR", packaged.path().string()},
                               {"QX_SOLUTIONS_UPDATES_DIR", updates.path().string()},
                               {"QX_CONTENT_INDEX_URL", content.url("/v1/index.json")},
                               {"QX_CONTENT_PUBLIC_KEY", publisher.public_key()}};
        service = std::make_unique<ServiceProcess>(options);
    }

    // Serves these packages and an index listing them (package addresses relative to it).
    void publish(const std::vector<Published>& packages) {
        // Each package is served at /v1/packages/<id>.zip. Its index url "packages/<id>.zip" is
        // relative, and resolved against /v1/index.json it names that same address; size and
        // digest come from the package bytes unless a digest is given.
        auto list = nlohmann::json::array();
        for (const auto& p : packages) {
            content.put("/v1/packages/" + p.id + ".zip", p.package);
            list.push_back({{"id", p.id},
                            {"name", p.name},
                            {"version", p.version},
                            {"size", p.package.size()},
                            {"url", "packages/" + p.id + ".zip"},
                            {"sha256", p.digest.empty() ? sha256_hex(p.package) : p.digest}});
        }
        // Every publish replaces both the index and its signature, always signed with the source's
        // key.
        sign_and_serve(nlohmann::json{{"solutions", list}}.dump(), publisher);
    }

    // The signature is served next to the index with a .minisig suffix. The signer is a parameter
    // so a test can also sign with a stranger's key.
    void sign_and_serve(const std::string& index, const qx::testing::MinisignSigner& signer) {
        content.put("/v1/index.json", index);
        content.put("/v1/index.json.minisig", signer.sign(index));
    }

    // Builds a real zip of a minimal solution, optionally nested under a prefix.
    static Published release(const std::string& id, const std::string& name,
                             const std::string& version, const std::string& prefix = "") {
        return {id, name, version, build_zip(solution_files(prefix, id, name, version))};
    }

    // Returns an empty name when the service does not answer 200, so a missing solution compares
    // unequal to any real name.
    std::string listed_name(const std::string& id) const {
        auto response = service->get("/api/solutions/" + id);
        return response.status == 200 ? response.json()["name"].get<std::string>() : "";
    }

    std::string installed_manifest(const std::string& id) const {
        return qx::testing::read_text(updates.path() / id / "solution.yaml");
    }

    // Only solution directories: no staging leftovers.
    std::vector<std::string> updates_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(updates.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir packaged;
    TempDir updates;
    qx::testing::MinisignSigner publisher;
    StaticServer content;
    std::unique_ptr<ServiceProcess> service;
};

// Alpha 1.1.0 is offered over 1.0.0, and beta appears only as a new solution. Steady "2.0.0"
// against the installed "2.0" must not be offered, so the two versions have to compare as equal.
TEST_F(ContentUpdatesApi, CheckOffersNewerAndNewSolutionsOnly) {
    publish({release("alpha", "Alpha Two", "1.1.0"), release("steady", "Steady", "2.0.0"),
             release("beta", "Beta", "0.1")});
    auto check = service->get("/api/content-updates/check");
    ASSERT_EQ(check.status, 200) << check.body;
    auto body = check.json();
    ASSERT_EQ(body["available_updates"].size(), 1u) << body.dump();
    auto alpha = body["available_updates"][0];
    EXPECT_EQ(alpha["solution_id"], "alpha");
    EXPECT_EQ(alpha["name"], "Alpha Two");
    EXPECT_EQ(alpha["is_new"], false);
    EXPECT_EQ(alpha["current_version"], "1.0.0");
    EXPECT_GT(alpha["size"].get<int>(), 0);
    ASSERT_EQ(body["new_solutions"].size(), 1u);
    EXPECT_EQ(body["new_solutions"][0]["solution_id"], "beta");
    EXPECT_EQ(body["new_solutions"][0]["is_new"], true);
}

TEST_F(ContentUpdatesApi, InstallsOneThenAllAndTheCatalogueFollows) {
    // Alpha is packaged at the archive root and beta under "beta/"; both layouts must install.
    publish({release("alpha", "Alpha Two", "1.1.0"), release("beta", "Beta", "0.1", "beta/")});

    auto one = service->send("POST", "/api/content-updates/download/alpha", "");
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.json()["status"], "updated");
    EXPECT_EQ(listed_name("alpha"), "Alpha Two");
    EXPECT_NE(installed_manifest("alpha").find("1.1.0"), std::string::npos);

    // Asking again for the version already installed does nothing and reports up_to_date.
    auto again = service->send("POST", "/api/content-updates/download/alpha", "");
    EXPECT_EQ(again.json()["status"], "up_to_date");

    // A newer release replaces the installed update in place.
    publish({release("alpha", "Alpha Three", "1.2.0"), release("beta", "Beta", "0.1", "beta/")});
    auto all = service->send("POST", "/api/content-updates/download-all", "");
    ASSERT_EQ(all.status, 200) << all.body;
    auto results = all.json()["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["status"], "updated");
    EXPECT_EQ(results[1]["status"], "updated");
    EXPECT_EQ(listed_name("alpha"), "Alpha Three");
    EXPECT_EQ(listed_name("beta"), "Beta");
    // After the replacement, only the two solution directories remain, with nothing left over from
    // staging.
    EXPECT_EQ(updates_entries(), (std::vector<std::string>{"alpha", "beta"}));

    // Once everything is installed, a new check has nothing left to offer.
    auto check = service->get("/api/content-updates/check").json();
    EXPECT_TRUE(check["available_updates"].empty());
    EXPECT_TRUE(check["new_solutions"].empty());
}

TEST_F(ContentUpdatesApi, BadPackagesChangeNothing) {
    publish({release("alpha", "Alpha Two", "1.1.0")});
    ASSERT_EQ(service->send("POST", "/api/content-updates/download/alpha", "").status, 200);
    const auto before = installed_manifest("alpha");

    auto good = release("alpha", "Alpha Three", "1.2.0");
    auto truncated = good;
    // Drops the archive's last 30 bytes. That is where the zip end-of-central-directory record
    // lives (22 bytes when there is no archive comment), so the package can no longer be opened.
    truncated.package.resize(truncated.package.size() - 30);
    auto foreign = release("other", "Other", "1.2.0");
    // The package holds "other", but the index lists it as alpha.
    foreign.id = "alpha"; // a package that holds another solution than it claims
    auto unsafe = good;
    // A single entry that climbs out of the extraction directory with "..".
    unsafe.package = build_zip({{"../alpha/solution.yaml", manifest("alpha", "Evil", "9.0")}});
    auto mismatch = good;
    // A real package under an index entry whose digest belongs to different bytes.
    mismatch.digest = sha256_hex("something else");

    struct Case {
        const char* what;
        Published published;
        const char* detail;
    };
    // Each bad release in turn must get a 502 naming its problem, while the installed alpha 1.1.0,
    // its listed name and the update directory's contents stay exactly as before.
    for (const auto& c :
         std::vector<Case>{{"digest mismatch", mismatch, "SHA-256"},
                           {"broken zip", truncated, "zip"},
                           {"escaping entry", unsafe, "unsafe path"},
                           {"other solution inside", foreign, "not a valid solution"}}) {
        publish({c.published});
        auto response = service->send("POST", "/api/content-updates/download/alpha", "");
        EXPECT_EQ(response.status, 502) << c.what << ": " << response.body;
        EXPECT_NE(response.json()["detail"].get<std::string>().find(c.detail), std::string::npos)
            << c.what << ": " << response.body;
        EXPECT_EQ(installed_manifest("alpha"), before) << c.what;
        EXPECT_EQ(listed_name("alpha"), "Alpha Two") << c.what;
        EXPECT_EQ(updates_entries(), std::vector<std::string>{"alpha"}) << c.what;
    }
    // The ".." entry must not have been written beside the update directory either.
    EXPECT_FALSE(fs::exists(updates.path().parent_path() / "alpha"));

    // In a bulk download one bad package fails alone.
    publish({mismatch, release("beta", "Beta", "0.1")});
    // Alpha fails on its digest while beta, later in the same index, still installs.
    auto results = service->send("POST", "/api/content-updates/download-all", "").json()["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["status"], "failed");
    EXPECT_EQ(results[1]["status"], "updated");
    EXPECT_EQ(listed_name("alpha"), "Alpha Two");
}

TEST_F(ContentUpdatesApi, UnknownSolutionsAndUnreachableIndexesAreClearErrors) {
    publish({release("alpha", "Alpha Two", "1.1.0")});
    // An id that no index lists gives 404 with a detail message.
    auto unknown = service->send("POST", "/api/content-updates/download/nothing", "");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(unknown.json().contains("detail"));

    // An index signed correctly but not valid JSON is still refused with 502; a good signature
    // alone is not enough.
    sign_and_serve("{ not json", publisher);
    EXPECT_EQ(service->get("/api/content-updates/check").status, 502);

    // No content server: a clear failure, not a hang.
    ServiceOptions options;
    // Port 1 on loopback, where the test expects nothing to listen, so the connection fails at
    // once instead of hanging.
    options.environment = {{"QX_CONTENT_INDEX_URL", "http://127.0.0.1:1/index.json"},
                           {"QX_CONTENT_PUBLIC_KEY", publisher.public_key()}};
    ServiceProcess offline(options);
    auto check = offline.get("/api/content-updates/check");
    EXPECT_EQ(check.status, 502);
    EXPECT_NE(check.json()["detail"].get<std::string>().find("cannot reach"), std::string::npos);
    // And nowhere to install to without QX_SOLUTIONS_UPDATES_DIR.
    EXPECT_EQ(offline.send("POST", "/api/content-updates/download-all", "").status, 503);
}

// Whoever serves an index must also hold the source's key: the index names the packages'
// digests, and packages carry scripts that deployments run.
TEST_F(ContentUpdatesApi, OnlyAnIndexSignedWithTheSourcesKeyIsRead) {
    // Each case serves a changed index, a changed signature, or both, then checks that all three
    // endpoints refuse with 502, "Content index refused" and the case's reason. The last case
    // changes the index by one space after it was signed.
    publish({release("beta", "Beta", "0.1")});
    const std::string index = content.get("/v1/index.json");
    qx::testing::MinisignSigner stranger;
    struct Case {
        const char* what;
        std::string index, signature, detail;
    };
    for (const auto& c : std::vector<Case>{
             {"unsigned", index, "", "is not signed"},
             {"signed with another key", index, stranger.sign(index), "another key"},
             {"changed after signing", index + " ", publisher.sign(index), "does not match"}}) {
        content.put("/v1/index.json", c.index);
        // An empty signature stands for an unsigned index: the .minisig file is taken off the
        // server entirely.
        if (c.signature.empty())
            content.remove("/v1/index.json.minisig");
        else
            content.put("/v1/index.json.minisig", c.signature);
        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/api/content-updates/check"},
                 {"POST", "/api/content-updates/download/beta"},
                 {"POST", "/api/content-updates/download-all"}}) {
            const auto answer = service->send(method, path, "");
            EXPECT_EQ(answer.status, 502) << c.what << " " << path;
            const auto detail = answer.json().value("detail", "");
            EXPECT_NE(detail.find("Content index refused"), std::string::npos) << detail;
            EXPECT_NE(detail.find(c.detail), std::string::npos) << c.what << ": " << detail;
        }
    }
    // None of the refused indexes let anything be installed.
    EXPECT_TRUE(updates_entries().empty());
}

// With no index URL the service reports that no source is configured. With a URL but no public key
// it refuses to use that source; both answer 503.
TEST(ContentSources, NoneIsConfiguredByDefaultAndOneNeedsItsKey) {
    ServiceProcess plain;
    const auto none = plain.get("/api/content-updates/check");
    EXPECT_EQ(none.status, 503);
    EXPECT_EQ(none.json()["detail"], "No content source is configured");

    ServiceOptions keyless;
    keyless.environment = {{"QX_CONTENT_INDEX_URL", "https://example.org/index.json"}};
    ServiceProcess without_key(keyless);
    const auto refused = without_key.get("/api/content-updates/check");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.json()["detail"].get<std::string>().find("has no public key"),
              std::string::npos)
        << refused.body;
}

} // namespace
