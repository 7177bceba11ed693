// The real host under Xvfb against fake backends: each test runs the host harness (the App
// plus a page observer) in a temporary install tree whose `quorvex` is the fake, inside a
// process reaper that reports anything left running, and checks the host's standard output,
// what the page showed and how the process ended.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Scenario {
    std::map<std::string, std::string> env;
    bool packaged_runtime = false; // binaries/_internal present: the extracted launch
    std::chrono::seconds deadline{60};
};

struct HostRun {
    int status = -1;
    std::vector<std::string> out;
    std::string err;

    std::vector<json> tagged(const std::string& tag) const {
        std::vector<json> found;
        for (const auto& line : out) {
            if (line.starts_with(tag + " "))
                found.push_back(json::parse(line.substr(tag.size() + 1)));
        }
        return found;
    }
    // Index of the first line equal to `text` (or starting with it), -1 when absent.
    int line_index(const std::string& text, bool prefix = false) const {
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (prefix ? out[i].starts_with(text) : out[i] == text) return static_cast<int>(i);
        }
        return -1;
    }
    int count_prefix(const std::string& text) const {
        int count = 0;
        for (const auto& line : out)
            count += line.starts_with(text) ? 1 : 0;
        return count;
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& line : out) {
            if (line.starts_with("[leftover]")) found.push_back(line);
        }
        return found;
    }
    // The port from "Selected backend port: N".
    int port() const {
        int at = line_index("Selected backend port: ", true);
        return at < 0 ? -1 : std::stoi(out[at].substr(23));
    }
    bool page_showed(const std::string& status, const std::string& hint = {}) const {
        for (const auto& state : tagged("[page]")) {
            if (state["status"] == status && (hint.empty() || state["hint"] == hint)) return true;
        }
        return false;
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A pid namespace keeps the host's sweeps for `quorvex` away from the machine's other
// processes, and those of other programs away from the fakes.
bool namespaces_available() {
    static const bool available = std::system("unshare -Ur --pid --fork --mount-proc true "
                                              ">/dev/null 2>&1") == 0;
    return available;
}

class WindowedHost : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvanta-windowed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_tree = pattern;
        if (!namespaces_available()) {
            std::fprintf(stderr, "note: no pid namespace; sweeps may touch other quorvex\n");
        }
    }
    void TearDown() override { fs::remove_all(m_tree); }

    HostRun run_host(const Scenario& scenario) {
        fs::copy_file(HOST_HARNESS_PATH, m_tree / "orvanta-solution");
        fs::copy_file(FAKE_BACKEND_PATH, m_tree / "quorvex");
        if (scenario.packaged_runtime) {
            fs::create_directories(m_tree / "binaries/_internal/lib");
            std::ofstream(m_tree / "binaries/_internal/lib/libfake.so.1") << "not a library";
        }
        std::vector<std::string> args;
        if (namespaces_available()) {
            args = {"unshare", "-Ur", "--pid", "--fork", "--mount-proc"};
        }
        args.push_back(PROCESS_REAPER_PATH);
        args.push_back((m_tree / "orvanta-solution").string());

        std::map<std::string, std::string> env = {
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"SPDLOG_LEVEL", "info"},
            {"XDG_DATA_HOME", (m_tree / "data").string()},
            // No session bus: nothing may start one behind the test's back.
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"NO_AT_BRIDGE", "1"},
        };
        for (const auto& [name, value] : scenario.env)
            env[name] = value;

        pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            int out = open((m_tree / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open((m_tree / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        HostRun run;
        run.status = wait_with_deadline(child, scenario.deadline);
        std::istringstream lines(read_file(m_tree / "stdout"));
        for (std::string line; std::getline(lines, line);)
            run.out.push_back(line);
        run.err = read_file(m_tree / "stderr");
        return run;
    }

private:
    static int wait_with_deadline(pid_t child, std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(-child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "the host did not finish within " << deadline.count() << " s";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path m_tree;
};

std::string dump(const HostRun& run) {
    std::string text = "--- stdout\n";
    for (const auto& line : run.out)
        text += line + "\n";
    return text + "--- stderr\n" + run.err;
}

TEST_F(WindowedHost, StartsBackendShowsProgressNavigatesAndShutsDownOnClose) {
    // Development launch; healthy after about eight probes (the sixth changes the splash).
    HostRun run = run_host({{{"FAKE_HEALTHY_AFTER_MS", "3600"}, {"HARNESS_FOREIGN", "1"}}});
    SCOPED_TRACE(dump(run));
    const int port = run.port();
    ASSERT_GT(port, 0);

    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
    EXPECT_GE(run.line_index("[env] WEBKIT_DISABLE_DMABUF_RENDERER=1"), 0);
    EXPECT_LT(run.line_index("Selected backend port: " + std::to_string(port)),
              run.line_index("Starting quorvex sidecar on port " + std::to_string(port)));
    EXPECT_TRUE(run.page_showed("Starting backend..."));
    EXPECT_FALSE(run.page_showed("Failed to start backend."));

    const std::string backend_url = "http://127.0.0.1:" + std::to_string(port) + "/";
    bool reached_backend = false;
    for (const auto& state : run.tagged("[page]")) {
        reached_backend |= state["url"] == backend_url && state["backendPage"] == true;
    }
    EXPECT_TRUE(reached_backend);

    // The embedded page painted: a blank window is one colour.
    auto snapshots = run.tagged("[snapshot]");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_GE(snapshots[0]["width"], 800);
    EXPECT_GE(snapshots[0]["colours"], 3);

    // The bridge: on the embedded page and on the backend's page, not elsewhere.
    auto probes = run.tagged("[probe]");
    ASSERT_EQ(probes.size(), 3u);
    for (const auto& probe : {probes[0], probes[1]}) {
        SCOPED_TRACE(probe.dump());
        EXPECT_EQ(probe["host"], "object");
        EXPECT_EQ(probe["port"]["resolved"], port);
        EXPECT_EQ(probe["apiStatus"]["resolved"], false);
        EXPECT_EQ(probe["version"]["resolved"], "0.4.1");
        EXPECT_EQ(probe["identifier"]["resolved"], "com.tembrixstudio.orvanta-solution");
        EXPECT_EQ(probe["unknown"]["rejected"], "command no_such_command not found");
        EXPECT_TRUE(probe["shellFile"].contains("rejected"));
        EXPECT_EQ(probe["updater"]["rejected"], "updater not available yet");
        EXPECT_EQ(probe["forged"]["rejected"], "not allowed");
        EXPECT_EQ(probe["frameHost"], "undefined");
    }
    EXPECT_TRUE(probes[0]["url"].get<std::string>().starts_with("app://localhost/"));
    EXPECT_EQ(probes[1]["url"], backend_url);
    EXPECT_TRUE(probes[2]["url"].get<std::string>().starts_with("data:"));
    EXPECT_EQ(probes[2]["host"], "undefined");
    EXPECT_EQ(probes[2]["forged"]["rejected"], "not allowed");

    // An emitted event reached the backend page's listener with its payload intact.
    bool event_seen = false;
    for (const auto& state : run.tagged("[page]")) {
        if (state["event"].is_object()) {
            event_seen = state["event"] ==
                         json{{"event", "harness-event"}, {"payload", {{"n", 1}, {"text", "ä"}}}};
        }
    }
    EXPECT_TRUE(event_seen);

    const int close_line =
        run.line_index("Window close requested, initiating graceful shutdown...");
    EXPECT_GE(close_line, 0);
    EXPECT_GT(run.line_index("Shutting down sidecar (PID: ", true), close_line);
    EXPECT_GT(run.line_index("Shutdown complete, exiting..."), close_line);
}

TEST_F(WindowedHost, BackendNeverHealthyShowsFailureSplashAndHostStaysOpen) {
    HostRun run = run_host({{{"FAKE_HEALTHY_AFTER_MS", "-1"}, {"HARNESS_CLOSE_WHEN", "failed"}},
                            false,
                            std::chrono::seconds(90)});
    SCOPED_TRACE(dump(run));
    EXPECT_TRUE(run.page_showed("Starting backend..."));
    EXPECT_TRUE(
        run.page_showed("Preparing for first launch...", "First launch may take 10-30 seconds"));
    EXPECT_TRUE(run.page_showed("Almost there...", "Initializing components, please wait"));
    bool failure_shown = false;
    for (const auto& state : run.tagged("[page]")) {
        failure_shown |= state["status"] == "Failed to start backend." &&
                         state["hint"] == "Please close and reopen the app to try again." &&
                         state["spinner"] == false;
    }
    EXPECT_TRUE(failure_shown);
    // The timeout stopped the backend; the window stayed until it was closed.
    EXPECT_GE(run.line_index("Shutting down sidecar (PID: ", true), 0);
    EXPECT_GT(run.line_index("Window close requested, initiating graceful shutdown..."),
              run.line_index("Shutting down sidecar (PID: ", true));
    EXPECT_GE(run.line_index("No sidecar PID to kill"), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, ExtractedBackendWithChildrenStopsGracefullyAndSkipsInvalidUtf8) {
    // Ended by the page through the bridge's process.exit: an exit request, held back.
    HostRun run = run_host({{{"FAKE_CHILDREN", "2"},
                             {"FAKE_INVALID_UTF8", "1"},
                             {"HARNESS_EXIT_BY_PAGE", "1"},
                             {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
                            true});
    SCOPED_TRACE(dump(run));
    EXPECT_GE(run.line_index("[env] WEBKIT_DISABLE_DMABUF_RENDERER=0"), 0);
    EXPECT_NE(run.err.find("Using extracted sidecar at: "), std::string::npos);
    EXPECT_NE(run.err.find("[sidecar] valid line after invalid"), std::string::npos);
    EXPECT_EQ(run.err.find("bad "), std::string::npos);

    int children_line = run.line_index("Sidecar PID: ", true);
    ASSERT_GE(children_line, 0);
    const std::string& line = run.out[children_line];
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 2) << line; // "PID: p, child PIDs: [a, b]"
    EXPECT_GE(run.line_index("Sidecar exited gracefully after ", true), 0);
    EXPECT_LT(run.line_index("Exit requested (Cmd+Q), initiating graceful shutdown..."),
              children_line);
    EXPECT_GE(run.line_index("Exit requested (Cmd+Q), initiating graceful shutdown..."), 0);
    EXPECT_GE(run.line_index("Shutdown complete, exiting..."), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, TwoQuickClosesOfABackendIgnoringSigtermShutDownOnce) {
    HostRun run = run_host({{{"FAKE_IGNORE_TERM", "1"}, {"HARNESS_CLOSES", "2"}}, true});
    SCOPED_TRACE(dump(run));
    EXPECT_EQ(run.count_prefix("Window close requested, initiating graceful shutdown..."), 1);
    EXPECT_EQ(run.count_prefix("Shutting down sidecar (PID: "), 1);
    EXPECT_EQ(run.count_prefix("Waiting for sidecar to exit... ("), 4);
    EXPECT_GE(run.line_index("Sidecar did not exit within 5s, force killing"), 0);
    EXPECT_EQ(run.count_prefix("Shutdown complete, exiting..."), 1);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

} // namespace
