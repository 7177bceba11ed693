// The updater against a real loopback HTTP server, releases signed with Debian's minisign
// and a stand-in pkexec on PATH that records what the installer was asked to do.
#include "release_server.h"
#include "updater/package_installer.h"
#include "updater/update_source.h"
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvanta::updater {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;

// Reads the whole file as bytes, so signatures and packages compare exactly.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Any failing shell command stops the current test at once.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/updater-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        for (const char* key : {"signing", "other"})
            run("minisign -G -W -f -p " + (m_dir / key).string() + ".pub -s " +
                (m_dir / key).string() + ".sec >/dev/null");
        // The stand-in records its arguments, the mode of the package's directory and the
        // package itself, then exits with $PKEXEC_EXIT.
        fs::create_directories(m_dir / "bin");
        write_text(m_dir / "bin" / "pkexec",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD/args\"\n"
                   "last=$(for a; do :; done; printf '%s' \"$a\")\n"
                   "stat -c %a \"$(dirname \"$last\")\" > \"$RECORD/mode\"\n"
                   "cp \"$last\" \"$RECORD/package\"\nexit \"${PKEXEC_EXIT:-0}\"\n");
        fs::permissions(m_dir / "bin" / "pkexec", fs::perms::owner_all);
        fs::create_directories(m_dir / "record");
        m_old_path = std::getenv("PATH");
        setenv("PATH", ((m_dir / "bin").string() + ":" + m_old_path).c_str(), 1);
        setenv("RECORD", (m_dir / "record").c_str(), 1);
        unsetenv("PKEXEC_EXIT");

        // 204,800 'p' bytes plus a seven-byte tail make a 204,807-byte package; Started must
        // report that length and the Progress chunks must add up to it.
        m_package = std::string(200 * 1024, 'p') + "package";
        m_server.set("/pkg.deb", {200, m_package});
        m_server.set("/latest.json", {200, metadata("9.9.9", "/pkg.deb", sign(m_package))});
    }
    void TearDown() override {
        setenv("PATH", m_old_path.c_str(), 1);
        fs::remove_all(m_dir);
    }

    // Signs with the named key pair and returns the detached signature text that the metadata
    // carries.
    std::string sign(const std::string& data, const char* key = "signing") {
        write_text(m_dir / "to-sign", data);
        run("minisign -S -s " + (m_dir / key).string() + ".sec -m " + (m_dir / "to-sign").string() +
            " -t 'orvanta-solution release' >/dev/null");
        return read_text(m_dir / "to-sign.minisig");
    }
    // The platform entry is keyed by platform_key(), so the updater finds its own url and
    // signature.
    std::string metadata(const std::string& version, const std::string& url,
                         const std::string& signature) {
        return Json{{"version", version},
                    {"notes", "Fixes.\n\nSigned-off-by: A <a@b>"},
                    {"pub_date", "2026-12-20T10:00:00Z"},
                    {"platforms", {{platform_key(), {{"url", url}, {"signature", signature}}}}}}
            .dump();
    }
    // The current version is fixed at 0.4.1: 9.9.9 is offered, while 0.3.9 and 0.4.1 are not; the
    // key picks which public key verification trusts.
    Updater updater(const char* key = "signing") {
        UpdateSource source{m_server.url("/latest.json"),
                            read_text(m_dir / (std::string(key) + ".pub"))};
        return Updater("0.4.1", [source] { return Result<UpdateSource>(source); });
    }
    std::vector<Json> install(Updater& updater, Status& result) {
        std::vector<Json> events;
        result = updater.download_and_install([&events](const Json& e) { events.push_back(e); });
        return events;
    }

    fs::path m_dir;
    std::string m_old_path;
    std::string m_package;
    ReleaseServer m_server;
};

// Without both variables there is no source; plain http is accepted only for loopback hosts, and
// other schemes are refused.
TEST_F(UpdaterTest, SourceIsRequiredAndMustBeHttpsOrLoopback) {
    unsetenv("ORVANTA_UPDATE_METADATA_URL");
    unsetenv("ORVANTA_UPDATE_PUBLIC_KEY");
    Result<UpdateSource> none = configured_update_source();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no update source configured");

    setenv("ORVANTA_UPDATE_PUBLIC_KEY", "RWQkey", 1);
    for (const char* refused :
         {"http://updates.example.org/latest.json", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        setenv("ORVANTA_UPDATE_METADATA_URL", refused, 1);
        EXPECT_FALSE(configured_update_source()) << refused;
    }
    for (const char* allowed : {"https://updates.example.org/latest.json",
                                "http://127.0.0.1:8080/latest.json", "http://[::1]/latest.json"}) {
        setenv("ORVANTA_UPDATE_METADATA_URL", allowed, 1);
        EXPECT_TRUE(configured_update_source()) << allowed;
    }
    unsetenv("ORVANTA_UPDATE_METADATA_URL");
    unsetenv("ORVANTA_UPDATE_PUBLIC_KEY");
}

TEST_F(UpdaterTest, ANewerReleaseIsOfferedWithItsNotes) {
    Updater checker = updater();
    Result<Json> found = checker.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value()["version"], "9.9.9");
    EXPECT_EQ(found.value()["currentVersion"], "0.4.1");
    EXPECT_EQ(found.value()["date"], "2026-12-20T10:00:00Z");
    EXPECT_EQ(found.value()["body"], "Fixes.\n\nSigned-off-by: A <a@b>");
}

TEST_F(UpdaterTest, ChecksThatFindNothingOrFail) {
    const std::string signature = sign(m_package);
    struct Case {
        const char* name;
        ReleaseServer::Answer answer;
        const char* error; // empty: no update, no error
    };
    const std::vector<Case> cases = {
        {"no content", {204, ""}, ""},
        {"older release", {200, metadata("0.3.9", "/pkg.deb", signature)}, ""},
        {"same release", {200, metadata("0.4.1", "/pkg.deb", signature)}, ""},
        {"not json", {200, "<html>"}, "malformed update metadata"},
        {"deep nesting", {200, std::string(100000, '[')}, "malformed update metadata"},
        {"bad version", {200, metadata("v2", "/pkg.deb", signature)}, "malformed update metadata"},
        {"plain http package elsewhere",
         {200, metadata("9.9.9", "http://updates.example.org/p.deb", signature)},
         "malformed update metadata"},
        {"server error", {500, "oops"}, "update check failed"},
    };
    for (const Case& c : cases) {
        m_server.set("/latest.json", c.answer);
        Updater checker = updater();
        Result<Json> found = checker.check();
        // An empty error string starts with its terminator, which selects the "no update" branch.
        if (*c.error) {
            ASSERT_FALSE(found) << c.name;
            EXPECT_NE(found.error().find(c.error), std::string::npos)
                << c.name << ": " << found.error();
        } else {
            ASSERT_TRUE(found) << c.name << ": " << found.error();
            EXPECT_TRUE(found.value().is_null()) << c.name;
        }
        // Nothing was offered, so nothing can be installed.
        Status result = success();
        install(checker, result);
        EXPECT_FALSE(result) << c.name;
        EXPECT_FALSE(fs::exists(m_dir / "record" / "args")) << c.name;
    }
}

TEST_F(UpdaterTest, AnUnreachableSourceFailsTheCheck) {
    // The test expects the connection to this loopback port to fail and the error to report it.
    UpdateSource source{"http://127.0.0.1:1/latest.json", "RWQ"};
    Updater checker("0.4.1", [source] { return Result<UpdateSource>(source); });
    Result<Json> found = checker.check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("update check failed"), std::string::npos) << found.error();
}

TEST_F(UpdaterTest, TheVerifiedPackageIsHandedToTheInstallerFromAPrivateDirectory) {
    Updater installer = updater();
    ASSERT_TRUE(installer.check());
    Status result = success();
    std::vector<Json> events = install(installer, result);
    ASSERT_TRUE(result) << result.error();

    // Events must run Started, then only Progress, then Finished, and the Progress chunk lengths
    // must sum to the package size.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], m_package.size());
    EXPECT_EQ(events.back()["event"], "Finished");
    std::size_t received = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        received += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, m_package.size());

    std::vector<std::string> args;
    std::ifstream recorded(m_dir / "record" / "args");
    for (std::string line; std::getline(recorded, line);)
        args.push_back(line);
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"/usr/bin/apt-get", "install", "-y", "--no-remove"}));
    EXPECT_EQ(fs::path(args[4]).filename(), "orvanta-solution_9.9.9.deb");
    EXPECT_EQ(read_text(m_dir / "record" / "mode"), "700\n");
    EXPECT_EQ(read_text(m_dir / "record" / "package"), m_package);
    // By the time install returns, the package's directory must no longer exist.
    EXPECT_FALSE(fs::exists(fs::path(args[4]).parent_path())) << "the private directory stays";
}

TEST_F(UpdaterTest, NothingIsInstalledWithoutAValidSignature) {
    const std::string tampered = m_package + "!";
    struct Case {
        const char* name;
        std::string package;
        const char* key;
    };
    // The metadata's signature is still the one from SetUp: one case changes the package after
    // signing, the other verifies with the unrelated key pair.
    for (const Case& c : {Case{"tampered package", tampered, "signing"},
                          Case{"signed with another key", m_package, "other"}}) {
        m_server.set("/pkg.deb", {200, c.package});
        Updater installer = updater(c.key);
        ASSERT_TRUE(installer.check()) << c.name;
        Status result = success();
        install(installer, result);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find("signature"), std::string::npos) << result.error();
        EXPECT_FALSE(fs::exists(m_dir / "record" / "args")) << c.name;
    }
}

TEST_F(UpdaterTest, DeclinedOrFailedInstallationIsReported) {
    for (auto [exit_code, message] : {std::pair{"126", "installation was not authorised"},
                                      std::pair{"100", "the installer failed"}}) {
        setenv("PKEXEC_EXIT", exit_code, 1);
        Updater installer = updater();
        ASSERT_TRUE(installer.check());
        Status result = success();
        install(installer, result);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(message), std::string::npos) << result.error();
    }
}

} // namespace
} // namespace orvanta::updater
