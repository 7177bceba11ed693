// The command line against a real sshd on loopback: deploying and removing the SSH sample
// with the password from standard input, and the pre-deploy check explaining a wrong
// password and a changed host key (and remembering no key on its own).
#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/service_process.h"
#include "support/sshd_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::run_cli;

// The repository's sample catalogue, which holds remote_system_monitor.
const fs::path kSamples = QX_TEST_FIXTURES_DIR "/../../../solutions";

// Each test gets its own data directory and its own sshd; SetUp skips the test when no sshd can be
// run here.
class CliOverSsh : public testing::Test {
protected:
    void SetUp() override {
        // unavailable() gives a reason when sshd cannot be started; the test is then skipped with
        // that reason instead of failing.
        if (auto reason = qx::testing::SshdFixture::unavailable()) GTEST_SKIP() << *reason;
        sshd = std::make_unique<qx::testing::SshdFixture>();
    }
    std::map<std::string, std::string> environment() const {
        return {{"QX_DATA_DIR", data.path().string()}, {"QX_SOLUTIONS_DIR", kSamples.string()}};
    }
    std::string target() const {
        return "ssh://" + sshd->user() + "@127.0.0.1:" + std::to_string(sshd->port());
    }
    // Runs a command on one step of remote_system_monitor against the local sshd. The password
    // goes in through standard input followed by a newline, never on the command line; `more` is
    // appended after the fixed arguments.
    qx::testing::CliResult cli(const std::string& command, const std::string& step,
                               const std::string& password, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {
            command,  "remote_system_monitor", "--step", step, "--target",
            target(), "--password-stdin"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return run_cli(arguments, environment(), password + "\n");
    }
    // The check's status by id, from `doctor --json`.
    static std::map<std::string, std::string> statuses(const std::string& output) {
        std::map<std::string, std::string> found;
        const auto report = json::parse(output);
        for (const auto& check : report["steps"][0]["checks"])
            found[check["id"].get<std::string>()] = check["status"].get<std::string>();
        return found;
    }
    // The host key store inside the data directory; the doctor test watches whether it exists.
    fs::path known_hosts() const { return data.path() / "ssh" / "known_hosts"; }

    qx::testing::TempDir data;
    std::unique_ptr<qx::testing::SshdFixture> sshd;
};

TEST_F(CliOverSsh, DeploysAndRemovesTheSshSample) {
    auto deployed = cli("deploy", "install_monitor", sshd->password());
    ASSERT_EQ(deployed.status, 0) << deployed.out << deployed.err;
    EXPECT_NE(deployed.out.find("Connected to 127.0.0.1"), std::string::npos) << deployed.out;
    // The password must never be echoed in the output.
    EXPECT_EQ(deployed.out.find(sshd->password()), std::string::npos);
    auto removed = cli("deploy", "remove_monitor", sshd->password());
    EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    auto history = json::parse(run_cli({"history", "--json"}, environment()).out);
    ASSERT_EQ(history.size(), 2u);
    // The newest run is the removal, and it records the remote port it used.
    EXPECT_EQ(history[0]["remote"]["port"], sshd->port());
}

TEST_F(CliOverSsh, DoctorExplainsLoginAndHostKeyProblems) {
    auto passing = cli("doctor", "install_monitor", sshd->password(), {"--json"});
    EXPECT_EQ(passing.status, 0) << passing.out << passing.err;
    for (const auto& [id, status] : statuses(passing.out))
        EXPECT_EQ(status, "passed") << id << ": " << passing.out;
    // A passing check must not create the known-hosts file; only a deployment stores the key.
    EXPECT_FALSE(fs::exists(known_hosts())) << "checking remembers no host key";

    auto refused = cli("doctor", "install_monitor", "not-the-password", {"--json"});
    EXPECT_EQ(refused.status, 1);
    // A wrong password fails ssh_login, and the wrong password is never printed either.
    EXPECT_EQ(statuses(refused.out)["ssh_login"], "failed") << refused.out;
    EXPECT_EQ(refused.out.find("not-the-password"), std::string::npos);

    // A deployment remembers the key; a new key is then refused, with the way out.
    ASSERT_EQ(cli("deploy", "install_monitor", sshd->password()).status, 0);
    // After the deployment stored the old key, a new host key fails ssh_host_key with an
    // ssh-keygen -R hint, and the login check is skipped instead of being tried.
    sshd->change_host_key();
    auto changed = cli("doctor", "install_monitor", sshd->password());
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find("FAIL ssh_host_key"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("ssh-keygen -R"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("skip ssh_login"), std::string::npos) << changed.out;
}

} // namespace
