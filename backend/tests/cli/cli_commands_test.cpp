// The command line against the real executable: bad input gets one line and a hint; list
// and show read the catalogue in both languages; deploy runs the local sample and removes
// it again through the same records the app shows; a failing step reports its reason;
// Ctrl-C stops a run and records it as failed while `logs --follow` watches it (and an
// app started meanwhile leaves the run to the command).
#include <gtest/gtest.h>

#include <csignal>

#include "support/cli_process.h"
#include "support/http_client.h"
#include "support/script_process.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::CliProcess;
using qx::testing::run_cli;

// The repository's real sample catalogue, reached by climbing three levels up from the test
// fixtures; the list, show and dashboard tests depend on its contents, such as at least seven
// solutions and local_web_dashboard.
const fs::path kSamples = QX_TEST_FIXTURES_DIR "/../../../solutions";
// A small fixture catalogue around deploy_demo, whose steps (say_hello, look, break_it, wait_long,
// remote_hello, stack_remote) back the error, progress, failure and Ctrl-C tests.
const fs::path kDeployCatalog = QX_TEST_FIXTURES_DIR "/deploy/catalog";

// Every test gets its own data and home directories. Deployment records and the kept solution list
// therefore never carry over from one test to the next.
class Cli : public testing::Test {
protected:
    // Each command sees this test's data directory, the chosen catalogue, and a temporary HOME.
    // Anything written under the home directory, including what the dashboard sample installs,
    // stays inside the test's own directory.
    std::map<std::string, std::string> environment(const fs::path& solutions) const {
        return {{"QX_DATA_DIR", data.path().string()},
                {"QX_SOLUTIONS_DIR", solutions.string()},
                {"HOME", home.path().string()},
                {"XDG_DATA_HOME", ""}};
    }
    // Where the command line keeps its records. The deploy and Ctrl-C tests start the app on this
    // same directory to check that both read the same runs.
    qx::testing::TempDir data;
    qx::testing::TempDir home;
};

// Takes the 32 characters after the first "(deployment " in the output, so "... (deployment <32
// hex chars>) ..." yields the id. It returns an empty string when the marker is absent, and a
// shorter string if the output ends early; the caller checks the length is 32.
std::string deployment_id_in(const std::string& output) {
    const std::string marker = "(deployment ";
    auto at = output.find(marker);
    if (at == std::string::npos) return "";
    return output.substr(at + marker.size(), 32);
}

// Every case must exit with status 2, name the problem in standard error, and point at --help.
// Usage mistakes are kept apart from a failing step, which exits with 1.
TEST_F(Cli, BadInputGetsOneLineAndAHint) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"deploy", "no_such_solution"}, "unknown solution 'no_such_solution'"},
        {{"deploy", "deploy_demo", "--step", "nope"}, "unknown step 'nope'"},
        {{"deploy", "deploy_demo", "--step", "look"}, "done by hand"},
        {{"deploy", "deploy_demo", "--step", "say_hello", "--input", "colour=red"},
         "unknown input 'colour'"},
        {{"deploy", "deploy_demo", "--step", "say_hello", "--input", "greeting"},
         "malformed input 'greeting'"},
        {{"deploy", "deploy_demo", "--step", "remote_hello", "--target", "ssh://@host"},
         "malformed target"},
        {{"deploy", "deploy_demo", "--step", "remote_hello", "--target", "ssh://u@h:99999"},
         "malformed target"},
        {{"deploy", "deploy_demo", "--step", "remote_hello", "--target", "ftp://u@h"},
         "malformed target"},
        {{"deploy", "deploy_demo", "--step", "remote_hello"}, "--target ssh://"},
        {{"deploy", "deploy_demo", "--step", "stack_remote", "--target", "local"},
         "cannot deploy to this machine"},
        {{"doctor", "check_demo", "--step", "serve"}, "\"Port\" is required"},
        {{"deploy", "deploy_demo", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"show", "deploy_demo", "--lang", "fr"}, "--lang must be en or zh"},
        {{"logs", "0123"}, "unknown deployment '0123'"},
    };
    for (const auto& [arguments, expected] : cases) {
        // Only the doctor case names check_demo, which lives in a separate fixture catalogue with
        // a required "Port" input. Every other case uses the deploy catalogue.
        auto catalog = arguments[1] == "check_demo" ? fs::path(QX_TEST_FIXTURES_DIR "/cli/catalog")
                                                    : kDeployCatalog;
        auto result = run_cli(arguments, environment(catalog));
        // The solution name is printed with a failure, so a failing case can be told apart from
        // the others.
        EXPECT_EQ(result.status, 2) << arguments[1] << " " << result.err;
        EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
        // One line of error, one line of hint, nothing else (no trace, no log lines).
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        // The second line is the hint, and it must mention --help.
        EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    }
}

// `list --json` is an array. Filtering by type must return only technical solutions and strictly
// fewer than the full list, which proves the filter really drops something.
TEST_F(Cli, ListAndShowReadTheCatalogueInBothLanguages) {
    auto listed = run_cli({"list", "--json"}, environment(kSamples));
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto list = json::parse(listed.out);
    ASSERT_TRUE(list.is_array());
    EXPECT_GE(list.size(), 7u);
    auto technical =
        json::parse(run_cli({"list", "--json", "--type", "technical"}, environment(kSamples)).out);
    ASSERT_FALSE(technical.empty());
    for (const auto& solution : technical)
        EXPECT_EQ(solution["solution_type"], "technical");
    EXPECT_LT(technical.size(), list.size());

    // English is the default; `--lang zh` switches the same solution's text to Chinese.
    auto english = run_cli({"show", "local_web_dashboard"}, environment(kSamples));
    auto chinese = run_cli({"show", "local_web_dashboard", "--lang", "zh"}, environment(kSamples));
    EXPECT_NE(english.out.find("Install the dashboard"), std::string::npos) << english.out;
    // The English page also shows how to pass the dashboard's port as an input.
    EXPECT_NE(english.out.find("--input port="), std::string::npos) << english.out;
    EXPECT_NE(chinese.out.find("安装仪表盘"), std::string::npos) << chinese.out;
    // The JSON form carries the solution's id and its deployment devices as an array.
    auto document =
        json::parse(run_cli({"show", "local_web_dashboard", "--json"}, environment(kSamples)).out);
    EXPECT_EQ(document["id"], "local_web_dashboard");
    EXPECT_TRUE(document["deployment"]["devices"].is_array());
}

// The fixture catalogue is copied so that editing and deleting its files leaves the shared
// fixtures untouched. The first `list` builds the kept list and the second is answered from it;
// the next two calls must notice an edited manifest and a removed solution.
TEST_F(Cli, TheKeptListFollowsChangedSolutionFiles) {
    qx::testing::TempDir catalog;
    fs::copy(kDeployCatalog, catalog.path(), fs::copy_options::recursive);
    const auto manifest = catalog.path() / "deploy_demo" / "solution.yaml";
    auto names = [&] { return run_cli({"list"}, environment(catalog.path())).out; };
    EXPECT_NE(names().find("Deploy Demo"), std::string::npos);
    EXPECT_NE(names().find("Deploy Demo"), std::string::npos) << "from the kept list";
    auto text = qx::testing::read_text(manifest);
    // 17 is the length of "name: Deploy Demo" (6 + 11), so exactly that text is replaced. If the
    // line were missing, find would return npos and replace would throw std::out_of_range.
    text.replace(text.find("name: Deploy Demo"), 17, "name: Renamed Demo");
    qx::testing::write_text(manifest, text);
    EXPECT_NE(names().find("Renamed Demo"), std::string::npos);
    fs::remove_all(catalog.path() / "deploy_demo");
    // With deploy_demo deleted, the test expects `list` to print nothing at all.
    EXPECT_EQ(names(), "");
}

TEST_F(Cli, DeploysAndRemovesTheLocalSampleSeenInTheAppsHistory) {
    // A free port chosen at run time, so the dashboard does not collide with anything else
    // listening on the machine.
    const auto port = std::to_string(qx::testing::free_port());
    auto env = environment(kSamples);
    // Whatever happens below, the dashboard does not outlive the test.
    struct Uninstall {
        std::string command;
        // The destructor runs the sample's uninstall script with the test's HOME and ignores its
        // result. Because it runs on scope exit, this also happens when an ASSERT below ends the
        // test early.
        ~Uninstall() { [[maybe_unused]] int ignored = std::system(command.c_str()); }
    } uninstall{"HOME='" + home.path().string() + "' bash '" +
                (kSamples / "local_web_dashboard/deploy/scripts/uninstall.sh").string() +
                "' >/dev/null 2>&1"};
    auto deployed = run_cli({"deploy", "local_web_dashboard", "--input", "port=" + port}, env);
    ASSERT_EQ(deployed.status, 0) << deployed.out << deployed.err;
    EXPECT_NE(deployed.out.find("Dashboard URL: http://127.0.0.1:" + port), std::string::npos)
        << deployed.out;
    // run_cli captures output through a pipe, so no terminal escape sequences may appear.
    EXPECT_EQ(deployed.out.find("\033["), std::string::npos) << "no progress bar in a pipe";
    // After the install step, the dashboard must actually be listening on the chosen port.
    EXPECT_TRUE(qx::testing::port_accepts(static_cast<std::uint16_t>(std::stoi(port))));

    // Deploying the same solution again is refused with a usage status, and the message hints at
    // --yes.
    auto again = run_cli({"deploy", "local_web_dashboard", "--input", "port=" + port}, env);
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("--yes"), std::string::npos) << again.err;

    // Running only the removal step must stop the dashboard, so the port no longer accepts
    // connections.
    auto removed = run_cli({"deploy", "local_web_dashboard", "--step", "remove_dashboard"}, env);
    EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_FALSE(qx::testing::port_accepts(static_cast<std::uint16_t>(std::stoi(port))));

    // The app, started on the same data directory, lists both runs.
    qx::testing::ServiceOptions options;
    // The app reads the data directory the command line wrote to.
    options.data_dir = data.path();
    options.environment = {{"QX_SOLUTIONS_DIR", kSamples.string()}};
    qx::testing::ServiceProcess service(options);
    auto history = service.get("/api/deployments").json();
    // Newest first: the removal run precedes the install run.
    ASSERT_EQ(history.size(), 2u) << history.dump();
    EXPECT_EQ(history[0]["device_id"], "remove_dashboard");
    EXPECT_EQ(history[1]["device_id"], "install_dashboard");
    for (const auto& run : history)
        EXPECT_EQ(run["status"], "completed");
    // The command line's own history lists the same newest run id as the app.
    auto cli_history = json::parse(run_cli({"history", "--json"}, env).out);
    EXPECT_EQ(cli_history[0]["id"], history[0]["id"]);
}

// script -qec runs the command on a pseudo-terminal and discards its typescript into /dev/null;
// what the command prints still reaches the popen pipe. "\r\033[K" returns the cursor to the line
// start and erases the line, so the 30-mark bar is redrawn in place until it reads 100%.
TEST_F(Cli, ATerminalGetsAProgressBar) {
    // script(1) gives the command a pseudo-terminal as its standard output.
    const auto command = "QX_DATA_DIR='" + data.path().string() + "' QX_SOLUTIONS_DIR='" +
                         kDeployCatalog.string() + "' script -qec '" +
                         qx::testing::quorvex_binary().string() +
                         " deploy deploy_demo --step say_hello' /dev/null";
    // pclose as the deleter waits for the child even when an assertion ends the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, that is, until the command has exited and the pipe is closed.
    while (auto read = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, read);
    EXPECT_NE(output.find("\r\033[K[##############################] 100%"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Hello, world from deploy_demo"), std::string::npos) << output;
}

// A failing step exits with 1, not 2. What the step printed before failing goes to standard
// output; the step's name and its reason go to standard error.
TEST_F(Cli, AFailingStepExitsWithItsReason) {
    auto result =
        run_cli({"deploy", "deploy_demo", "--step", "break_it"}, environment(kDeployCatalog));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("about to fail"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("step break_it failed"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the disk is on fire"), std::string::npos) << result.err;
}

TEST_F(Cli, CtrlCStopsTheRunAndFollowersSeeItFail) {
    auto env = environment(kDeployCatalog);
    // A background process, so the test can signal it while the step is still waiting.
    CliProcess deploy({"deploy", "deploy_demo", "--step", "wait_long"}, env);
    ASSERT_TRUE(deploy.wait_for_output("waiting starts", std::chrono::seconds(20)))
        << deploy.output();
    const auto id = deployment_id_in(deploy.output());
    // The id is taken from the run's own output and used for the app and for `logs`.
    ASSERT_EQ(id.size(), 32u) << deploy.output();

    // The app opened meanwhile leaves the run alone: it is not its own interrupted one.
    qx::testing::ServiceOptions options;
    options.data_dir = data.path();
    options.environment = {{"QX_SOLUTIONS_DIR", kDeployCatalog.string()}};
    qx::testing::ServiceProcess service(options);
    // The app, started while the command's run is still active, must still report it as running
    // rather than treating it as its own interrupted run.
    EXPECT_EQ(service.get("/api/deployments/" + id).json()["status"], "running");

    CliProcess follow({"logs", id, "--follow"}, env);
    ASSERT_TRUE(follow.wait_for_output("waiting starts", std::chrono::seconds(10)));
    // The clock starts just before the signal; the run must be stopped within 10 seconds of it.
    const auto started = std::chrono::steady_clock::now();
    deploy.signal(SIGINT);
    auto stopped = deploy.finish(std::chrono::seconds(20));
    // 130 is 128 plus SIGINT's number 2, the usual exit status of a process ended by Ctrl-C.
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_NE(stopped.err.find("recorded as failed"), std::string::npos) << stopped.err;

    auto followed = follow.finish(std::chrono::seconds(20));
    // The follower ends with status 1 once the run is recorded as failed. It never sees "waiting
    // ends", so the step was cut off rather than left to finish.
    EXPECT_EQ(followed.status, 1) << followed.err;
    EXPECT_NE(followed.out.find("Deployment failed"), std::string::npos) << followed.out;
    EXPECT_EQ(followed.out.find("waiting ends"), std::string::npos);

    // Exactly one run, stored with status failed.
    auto history = json::parse(run_cli({"history", "--json"}, env).out);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["status"], "failed");
}

} // namespace
