// The pre-deploy check on this machine with each problem made real: a port taken by a
// listener, Docker missing from PATH, a tool nobody has, a missing serial port, a full disk
// (a tiny tmpfs, as root), a device of another architecture; and the deploy page's route.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "app/process_registry.h"
#include "deploy/machine.h"
#include "doctor/machine_checks.h"
#include "doctor/step_needs.h"
#include "support/cli_process.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::run_cli;

const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/cli/catalog";

// A socket listening on 127.0.0.1 on a port of the system's choice.
class Listener {
public:
    // Binds to port 0 on loopback so the kernel picks a free port, then reads the chosen port back
    // with getsockname; any failing step throws.
    Listener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The same length is passed in to bind and then in and out to getsockname.
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 1) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        // The port comes back in network byte order, hence ntohs.
        m_port = ntohs(address.sin_port);
    }
    // Closing the socket frees the port, which the first test relies on once the listener goes out
    // of scope.
    ~Listener() { ::close(m_fd); }
    std::uint16_t port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

// Each test gets its own empty data directory, so doctor runs never share state.
class Doctor : public testing::Test {
protected:
    // The checks of the one step, by id, from `quorvex doctor --json`.
    std::map<std::string, json> check(const std::vector<std::string>& arguments,
                                      std::map<std::string, std::string> more = {},
                                      int expected_status = 1) {
        // Entries in `more` overwrite these defaults, e.g. PATH or QX_DATA_DIR in the tests below.
        std::map<std::string, std::string> environment = {{"QX_DATA_DIR", data.path().string()},
                                                          {"QX_SOLUTIONS_DIR", kCatalog.string()}};
        for (const auto& [name, value] : more)
            environment[name] = value;
        std::vector<std::string> full = {"doctor", "check_demo", "--json"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        auto result = run_cli(full, environment);
        EXPECT_EQ(result.status, expected_status) << result.out << result.err;
        std::map<std::string, json> checks;
        // Parsing without exceptions gives a discarded value on bad output, checked next.
        const auto report = json::parse(result.out, nullptr, false);
        if (report.is_discarded()) return checks;
        for (const auto& entry : report["steps"][0]["checks"])
            checks[entry["id"].get<std::string>()] = entry;
        return checks;
    }
    qx::testing::TempDir data;
};

// The port number is kept as text outside the listener's scope, so the same port is checked twice:
// once while held (failed, exit 1) and once after the destructor closed it (passed, exit 0).
TEST_F(Doctor, APortTakenByAListenerFailsUntilItCloses) {
    std::string port;
    {
        Listener listener;
        port = std::to_string(listener.port());
        // The serve step takes its port as a step input; its tools and disk checks must pass so
        // that only the port check fails.
        auto checks = check({"--step", "serve", "--input", "port=" + port});
        EXPECT_EQ(checks["ports"]["status"], "failed");
        EXPECT_NE(checks["ports"]["message"].get<std::string>().find(port), std::string::npos);
        EXPECT_NE(checks["ports"]["fix"].get<std::string>().find("choose another port"),
                  std::string::npos);
        EXPECT_EQ(checks["tools"]["status"], "passed");
        EXPECT_EQ(checks["disk_space"]["status"], "passed");
    }
    // Exit status 0 is expected because no check of the serve step fails once the port is free.
    auto checks = check({"--step", "serve", "--input", "port=" + port}, {}, 0);
    EXPECT_EQ(checks["ports"]["status"], "passed");
}

// PATH points only at symlinks to four tools under /usr/bin, so docker cannot be found while the
// shell tools still run.
TEST_F(Doctor, MissingThingsAreNamedWithTheirFix) {
    // A PATH with the basic tools and no docker.
    qx::testing::TempDir bin;
    for (const char* tool : {"sh", "bash", "df", "uname"})
        fs::create_symlink(fs::path("/usr/bin") / tool, bin.path() / tool);
    auto docker = check({"--step", "stack"}, {{"PATH", bin.path().string()}});
    EXPECT_EQ(docker["docker_installed"]["status"], "failed");
    EXPECT_EQ(docker["docker_installed"]["fix_action"], "install_docker");
    EXPECT_NE(docker["docker_installed"]["fix"].get<std::string>().find("apt-get install"),
              std::string::npos);
    // The daemon check does not run when docker itself is missing, and reports skipped.
    EXPECT_EQ(docker["docker_daemon"]["status"], "skipped");
    EXPECT_TRUE(docker.contains("sudo")) << "the automatic install runs through sudo";

    // The needs_tools step names a tool that cannot exist, and the failure lists it under
    // params.tools.
    auto tools = check({"--step", "needs_tools"});
    EXPECT_EQ(tools["tools"]["status"], "failed");
    EXPECT_EQ(tools["tools"]["params"]["tools"], json::array({"qx-no-such-tool"}));

    // The flash step's serial port is a device path that does not exist, and the message names it.
    auto serial = check({"--step", "flash"});
    EXPECT_EQ(serial["serial_port"]["status"], "failed");
    EXPECT_NE(serial["serial_port"]["message"].get<std::string>().find("/dev/qx-no-such-port"),
              std::string::npos);
}

TEST_F(Doctor, AFullDiskFailsTheSpaceCheck) {
    // Without root no tmpfs can be mounted, so the test is skipped rather than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    qx::testing::TempDir mount_point;
    // A 1 MiB tmpfs leaves less than the 10 MB the serve step requires.
    if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Declared after `mount_point`, so it is destroyed first: the tmpfs is detached before the
    // temporary directory is removed, on every way out of the test.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point.path()};
    // Only the disk check is examined here; the data directory lies inside the small tmpfs.
    auto checks = check({"--step", "serve", "--input", "port=1"},
                        {{"QX_DATA_DIR", (mount_point.path() / "data").string()}});
    EXPECT_EQ(checks["disk_space"]["status"], "failed");
    EXPECT_EQ(checks["disk_space"]["params"]["required_mb"], 10);
    EXPECT_LT(checks["disk_space"]["params"]["available_mb"].get<int>(), 10);
}

// Calls the architecture check directly with the machine's own uname architecture (expected
// passed) and with a made-up one (expected failed).
TEST(DoctorArchitecture, TheSelectedDeviceMustMatchTheMachine) {
    utsname machine{};
    ::uname(&machine);
    const std::pair<std::string, const char*> cases[] = {{machine.machine, "passed"},
                                                         {"qx-other-arch", "failed"}};
    for (const auto& [architecture, expected] : cases) {
        auto solution = std::make_shared<qx::solutions::Solution>();
        // Preset p has one device group whose default is `board`, and the catalogue lists one
        // architecture for `board`, so the plan's needs carry exactly that architecture.
        solution->manifest = {
            {"intro",
             {{"device_catalog", {{"board", {{"architectures", {architecture}}}}}},
              {"presets",
               {{{"id", "p"}, {"device_groups", {{{"id", "g"}, {"default", "board"}}}}}}}}}};
        qx::deploy::StepPlan plan;
        plan.solution = solution;
        plan.preset_id = "p";
        qx::app::ProcessRegistry processes;
        qx::deploy::LocalMachine local(processes, nullptr);
        std::vector<qx::doctor::CheckResult> checks;
        // The needs are derived from the plan, i.e. from the preset's default device.
        qx::doctor::check_architecture({local, false, false, {}}, qx::doctor::needs_of(plan),
                                       checks);
        // One call appends exactly one result for the one architecture need.
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(qx::doctor::status_name(checks[0].status), expected) << checks[0].message;
    }
}

// Runs the service as its own process and posts the deploy page's check request; the listener
// keeps the requested port busy, so the serve step and the whole report are not ok.
TEST(DoctorRoute, TheDeployPageGetsTheChecklist) {
    qx::testing::ServiceOptions options;
    options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()}};
    qx::testing::ServiceProcess service(options);
    Listener listener;
    // `selected_devices` carries step ids here, and the port comes in as a user input.
    json body = {{"solution_id", "check_demo"},
                 {"selected_devices", {"serve", "needs_tools"}},
                 {"options", {{"user_inputs", {{"port", std::to_string(listener.port())}}}}}};
    auto answer = service.send("POST", "/api/deployments/check", body.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto report = answer.json();
    EXPECT_FALSE(report["ok"]);
    ASSERT_EQ(report["steps"].size(), 2u);
    // Steps come back in the order sent, with their display name.
    EXPECT_EQ(report["steps"][0]["step_name"], "Serve");
    EXPECT_FALSE(report["steps"][0]["ok"]);

    // Without the required port input the first check of the step is `request`, whose message says
    // the value is required.
    body["selected_devices"] = {"serve"};
    body["options"]["user_inputs"].erase("port");
    auto missing = service.send("POST", "/api/deployments/check", body.dump()).json();
    EXPECT_EQ(missing["steps"][0]["checks"][0]["id"], "request");
    EXPECT_NE(missing["steps"][0]["checks"][0]["message"].get<std::string>().find("required"),
              std::string::npos);

    // An unknown solution id answers 404 instead of a report.
    body["solution_id"] = "no_such_solution";
    EXPECT_EQ(service.send("POST", "/api/deployments/check", body.dump()).status, 404);
}

} // namespace
