// The real host under Xvfb against fake backends: each test runs the host harness (the App
// plus a page observer) in a temporary install tree whose `quorvex` is the fake, inside a
// process reaper that reports anything left running, and checks the host's standard output,
// what the page showed and how the process ended.
#include "release_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Settings for one host run, filled positionally by the tests as {env, packaged_runtime, deadline,
// host_args, backend, session_bus}, so a test that needs a later field must also spell out every
// earlier one. Defaults give a development launch of the fake backend with a 60 s limit.
struct Scenario {
    // Extra variables for the host's environment, applied after the defaults in run_host, so an
    // entry here replaces a default of the same name (the huge-address test replaces SPDLOG_LEVEL
    // and the update tests replace PATH).
    std::map<std::string, std::string> env;
    bool packaged_runtime = false; // binaries/_internal present: the extracted launch
    // Wall-clock limit for the whole process tree; when it passes, wait_with_deadline kills the
    // group and the run's status becomes -1.
    std::chrono::seconds deadline{60};
    // Arguments passed to the host after its own path; the relaunch test checks they come back
    // unchanged, spaces included.
    std::vector<std::string> host_args = {};
    std::string backend = FAKE_BACKEND_PATH; // the program installed as `quorvex`
    bool session_bus = false;                // a D-Bus session of its own (single-instance tests)
};

// What one host run left behind: its exit status, standard output split into lines, and standard
// error as a single text. The query methods below all work on `out`, where the harness and the
// reaper write tagged lines.
struct HostRun {
    // The top process's exit code, 128 plus the signal number when a signal ended it, or -1 when
    // the deadline was hit.
    int status = -1;
    std::vector<std::string> out;
    std::string err;

    // Collects the JSON payload of every line that starts with `tag` and a space, in output order.
    // For the tag "[page]", the line `[page] {"status":"x"}` is parsed from index 7. A payload
    // that is not valid JSON makes json::parse throw, which fails the test.
    std::vector<json> tagged(const std::string& tag) const {
        std::vector<json> found;
        for (const auto& line : out) {
            // The space is part of the match, so "[script]" does not also pick up a tag that only
            // begins with those characters.
            if (line.starts_with(tag + " "))
                found.push_back(json::parse(line.substr(tag.size() + 1)));
        }
        return found;
    }
    // Index of the first line equal to `text` (or starting with it), -1 when absent.
    int line_index(const std::string& text, bool prefix = false) const {
        // A linear scan, so the first match wins. Tests compare two returned indexes to check the
        // order in which events were logged.
        for (std::size_t i = 0; i < out.size(); ++i) {
            // With `prefix` set, a line only has to start with `text`, which is how lines that
            // carry a PID or a count are found.
            if (prefix ? out[i].starts_with(text) : out[i] == text) return static_cast<int>(i);
        }
        return -1;
    }
    // Counts every line that starts with `text`. The tests use it where the number of repeats
    // matters: one shutdown, two backend starts, four waiting lines.
    int count_prefix(const std::string& text) const {
        int count = 0;
        for (const auto& line : out)
            count += line.starts_with(text) ? 1 : 0;
        return count;
    }
    // The "[leftover]" lines the process reaper prints for each process still alive after the host
    // exited. Every test expects none.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& line : out) {
            if (line.starts_with("[leftover]")) found.push_back(line);
        }
        return found;
    }
    // The port from "Selected backend port: N".
    int port() const {
        // The fixed text is 23 characters long, so the number starts at index 23. For example,
        // "Selected backend port: 41234" gives 41234. When the line is absent the result is -1,
        // which the tests reject with ASSERT_GT(port, 0).
        int at = line_index("Selected backend port: ", true);
        return at < 0 ? -1 : std::stoi(out[at].substr(23));
    }
    // True when any "[page]" state had this status. An empty `hint` accepts any hint, and a given
    // hint must also match.
    bool page_showed(const std::string& status, const std::string& hint = {}) const {
        for (const auto& state : tagged("[page]")) {
            if (state["status"] == status && (hint.empty() || state["hint"] == hint)) return true;
        }
        return false;
    }
};

// Reads a whole file as text. A path that does not exist gives "(missing)" instead of an empty
// string, so a comparison with expected content fails with a readable value.
std::string read_file(const fs::path& path) {
    if (!fs::exists(path)) return "(missing)";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A pid namespace keeps the host's sweeps for `quorvex` away from the machine's other
// processes, and those of other programs away from the fakes.
bool namespaces_available() {
    // The probe runs once per test process and is cached in a static, because it starts a real
    // unshare. The same flags are used by run_host: a user namespace mapped to root (needed to
    // create the pid namespace without privilege), a pid namespace, a fork so the command becomes
    // its first process, and a fresh /proc mount so /proc scans only see that namespace.
    static const bool available = std::system("unshare -Ur --pid --fork --mount-proc true "
                                              ">/dev/null 2>&1") == 0;
    return available;
}

// Fixture that gives each test a private temporary tree holding the host's home, XDG directories,
// installed binaries, scripts and captured output. TearDown deletes the tree, so nothing carries
// over between tests.
class WindowedHost : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created directory's
        // name. A null result means no tree was made, and the test stops.
        char pattern[] = "/tmp/orvanta-windowed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_tree = pattern;
        // A home of its own: download directory, default browser, settings and caches.
        fs::create_directories(m_tree / "home" / "Downloads");
        // XDG_CONFIG_HOME points here in run_host, so the download-directory file written below
        // and the mimeapps list from install_recording_browser are the only user settings the host
        // sees.
        fs::create_directories(m_tree / "config");
        fs::create_directories(m_tree / "runtime");
        // owner_all is mode 0700, the mode that consumers of XDG_RUNTIME_DIR expect of that
        // directory. The update test also checks that no downloaded package stays below it.
        fs::permissions(m_tree / "runtime", fs::perms::owner_all);
        // Declares the XDG download directory as $HOME/Downloads, which run_host points at this
        // tree, so downloads and save dialogs land in downloads().
        std::ofstream(m_tree / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        // Tests still run without a pid namespace; the note only warns that the host's process
        // sweeps then see every process on the machine.
        if (!namespaces_available()) {
            std::fprintf(stderr, "note: no pid namespace; sweeps may touch other quorvex\n");
        }
    }
    void TearDown() override { fs::remove_all(m_tree); }

    const fs::path& tree() const { return m_tree; }
    fs::path downloads() const { return m_tree / "home" / "Downloads"; }

    // The user's default browser: records every URL it is asked to open.
    fs::path install_recording_browser() {
        // The log receives one line per URL. Tests poll it, because the browser is started
        // asynchronously and may write after the host has exited.
        const fs::path log = m_tree / "browser.log";
        const fs::path program = m_tree / "recording-browser";
        // A shell script that appends its first argument plus a newline to the log. The log path
        // is single-quoted inside the script.
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
        // XDG_DATA_HOME/applications is where the desktop entry is looked up. Its Exec line passes
        // the URL as %u.
        fs::create_directories(m_tree / "data" / "applications");
        std::ofstream(m_tree / "data" / "applications" / "recording-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec="
            << program.string() << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        // mimeapps.list under XDG_CONFIG_HOME makes this entry the default handler for both http
        // and https. That means opening an external address from the host reaches the recording
        // script.
        std::ofstream(m_tree / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\n"
               "x-scheme-handler/https=recording-browser.desktop\n";
        return log;
    }

    // A script the harness runs on the backend page (the body of an async function).
    std::string write_script(const std::string& body, const std::string& name = "script.js") {
        // The default name means a second call overwrites the first script. Separate scripts for
        // the same run (prepare.js, finally.js) need their own names.
        const fs::path path = m_tree / name;
        // outcome_helper is prepended, so every script body can use `host` and `outcome` without
        // defining them.
        std::ofstream(path) << outcome_helper << body;
        return path.string();
    }

    // The whole application: the real backend with the sample solutions and the built web UI,
    // in the installed layout (the packaged backend is copied out and started from the copy).
    // Skips the test when this build cannot run it.
    void run_whole_application(std::map<std::string, std::string> env,
                               std::chrono::seconds deadline, HostRun& run) {
#ifndef QUORVEX_PATH
        (void)env, (void)deadline, (void)run;
        // GTEST_SKIP inside a helper only returns from this function. Each caller therefore checks
        // IsSkipped() right after the call before it looks at `run`.
        GTEST_SKIP() << "the backend quorvex is not part of this build (ORVANTA_WITH_BACKEND=OFF)";
#else
        const fs::path dist = FRONTEND_DIST_PATH;
        // Without the built index.html the application has no UI to show, so the test is skipped
        // rather than failed.
        if (!fs::exists(dist / "index.html")) {
            GTEST_SKIP() << "the web UI is not built (" << dist.string()
                         << " is missing): run `npm --prefix frontend run build` and rebuild";
        }
        // Builds the `_up_` layout next to the installed binaries: solutions and frontend/dist are
        // symlinks to the source tree's samples and built UI, so nothing is copied.
        fs::create_directories(m_tree / "_up_" / "frontend");
        fs::create_directory_symlink(SOLUTIONS_PATH, m_tree / "_up_" / "solutions");
        fs::create_directory_symlink(dist, m_tree / "_up_" / "frontend" / "dist");
        // Uses the packaged runtime (true) with the real backend in place of the fake. The
        // defaults for host arguments and the session bus stay as they are.
        run = run_host({std::move(env), true, deadline, {}, QUORVEX_PATH});
#endif
    }

    // Runs a fake backend with two children in the packaged layout and has the harness send the
    // named signal to the host.
    HostRun end_by_signal(const std::string& signal_name);

    // The whole application running a device tool's page script (with the helpers above it),
    // its window snapshots saved under `snapshots` (defined with the tool tests below).
    HostRun run_tool_script(const std::string& test, const std::string& script,
                            std::map<std::string, std::string> env, fs::path& snapshots);

    // One language's run of the dashboard deployment (defined with its test below).
    void deploy_and_remove_the_dashboard(const std::string& locale, const std::string& completed);

    // Installs the harness and the chosen backend into the tree, builds the command line and
    // environment, then forks. The child redirects its output to files and execs the wrapper chain
    // while the parent waits under the deadline. Output is read back only after the whole tree has
    // ended. Each call truncates stdout and stderr, so a second run in the same tree starts with
    // fresh output.
    HostRun run_host(const Scenario& scenario) {
        // A test may run the host more than once in its tree.
        constexpr auto replace = fs::copy_options::overwrite_existing;
        // overwrite_existing lets a test call run_host several times in one tree, as the
        // failed-update test does once per case.
        fs::copy_file(HOST_HARNESS_PATH, m_tree / "orvanta-solution", replace);
        fs::copy_file(scenario.backend, m_tree / "quorvex", replace);
        // A marker library in binaries/_internal is what makes the host take the extracted launch,
        // which the tests confirm through "Using extracted sidecar at: " on standard error.
        if (scenario.packaged_runtime) {
            fs::create_directories(m_tree / "binaries/_internal/lib");
            std::ofstream(m_tree / "binaries/_internal/lib/libfake.so.1") << "not a library";
        }
        // Order of the wrappers: unshare (when available), then dbus-run-session, then the process
        // reaper, then the harness with its arguments. The reaper therefore runs inside both the
        // namespace and the session bus, and every orphan of the host's tree is re-parented to it.
        std::vector<std::string> args;
        if (namespaces_available()) {
            args = {"unshare", "-Ur", "--pid", "--fork", "--mount-proc"};
        }
        // A private session bus lets single-instance tests register and look up the application
        // without reaching the machine's own bus. The other runs get
        // DBUS_SESSION_BUS_ADDRESS=disabled: below.
        if (scenario.session_bus) args.insert(args.end(), {"dbus-run-session", "--"});
        args.push_back(PROCESS_REAPER_PATH);
        args.push_back((m_tree / "orvanta-solution").string());
        args.insert(args.end(), scenario.host_args.begin(), scenario.host_args.end());

        // Defaults for every run: compositing off, info logging, every XDG directory and HOME
        // inside the tree, an in-memory settings backend and the accessibility bridge off. The
        // environment of the test process is kept underneath, because setenv only adds or replaces
        // variables.
        std::map<std::string, std::string> env = {
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"SPDLOG_LEVEL", "info"},
            {"XDG_DATA_HOME", (m_tree / "data").string()},
            {"XDG_CONFIG_HOME", (m_tree / "config").string()},
            {"XDG_CACHE_HOME", (m_tree / "cache").string()},
            {"XDG_RUNTIME_DIR", (m_tree / "runtime").string()},
            {"HOME", (m_tree / "home").string()},
            // GTK's own chooser, not a portal: the tests answer it in-process.
            {"GTK_USE_PORTAL", "0"},
            {"GSETTINGS_BACKEND", "memory"},
            // No session bus: nothing may start one behind the test's back.
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"NO_AT_BRIDGE", "1"},
        };
        // Scenario values are applied last and overwrite defaults of the same name.
        for (const auto& [name, value] : scenario.env)
            env[name] = value;

        // Between fork and exec the child only redirects, changes the environment and execs. Its
        // exit code 127 reports a failed exec, the same code the reaper uses.
        pid_t child = fork();
        if (child == 0) {
            // A process group of its own, so on timeout wait_with_deadline can kill the child and
            // everything it started with a single kill(-child).
            setpgid(0, 0);
            // Both files are truncated on open (O_TRUNC), so output from an earlier run in the
            // same tree cannot be mistaken for this one.
            int out = open((m_tree / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open((m_tree / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // Removed before the scenario's variables are set, so the host only sees this variable
            // when a test sets it. The first test expects the host to report 1 when it was not
            // passed; the extracted-backend test passes 0 and expects 0.
            unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            // argv points into `args`. That is only valid because `args` lives until exec replaces
            // the process image.
            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        HostRun run;
        // Blocks until the top process exits or the deadline passes; on a timeout the recorded
        // status is -1.
        run.status = wait_with_deadline(child, scenario.deadline);
        // The output files are read only after the child has ended, so all output is complete. A
        // final line without a newline is still kept by getline.
        std::istringstream lines(read_file(m_tree / "stdout"));
        for (std::string line; std::getline(lines, line);)
            run.out.push_back(line);
        run.err = read_file(m_tree / "stderr");
        return run;
    }

private:
    // JavaScript prepended to every page script. `host` is the bridge object the page gets, and
    // `outcome` turns a promise into {resolved: value} or {rejected: String(error)}. That is why
    // the tests read results as r[...]["resolved"] or r[...]["rejected"] and never see an
    // exception escape a script.
    static constexpr const char* outcome_helper = R"JS(
const host = window.__ORVANTA_HOST__;
const outcome = async (promise) => {
  try { return { resolved: await promise }; } catch (e) { return { rejected: String(e) }; }
};
)JS";

    // Polls waitpid with WNOHANG every 100 ms until the child exits. If the deadline passes first,
    // it kills the child's whole process group, reaps the child and records a test failure.
    // Otherwise it maps the status to an exit code, or to 128 plus the signal number (SIGKILL, 9,
    // gives 137).
    static int wait_with_deadline(pid_t child, std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                // The negative pid addresses the process group created by setpgid in the child, so
                // the wrappers, host and backend are all killed together.
                kill(-child, SIGKILL);
                // Waiting after the kill reaps the child, so no zombie outlives the test.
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

// Formats everything the host wrote. Tests pass it to SCOPED_TRACE so that any failing expectation
// prints the full stdout and stderr.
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
    // A missing port line gives -1, and ASSERT_GT then ends the test before the port is used to
    // build expected log lines.
    const int port = run.port();
    ASSERT_GT(port, 0);

    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
    // run_host's child unsets this variable, so this line shows that the host set it to 1 itself
    // when it was not inherited.
    EXPECT_GE(run.line_index("[env] WEBKIT_DISABLE_DMABUF_RENDERER=1"), 0);
    // Checks order, not just presence: the port is chosen before the backend is started on it.
    EXPECT_LT(run.line_index("Selected backend port: " + std::to_string(port)),
              run.line_index("Starting quorvex sidecar on port " + std::to_string(port)));
    EXPECT_TRUE(run.page_showed("Starting backend..."));
    EXPECT_FALSE(run.page_showed("Failed to start backend."));

    const std::string backend_url = "http://127.0.0.1:" + std::to_string(port) + "/";
    bool reached_backend = false;
    // True when any page state was on the backend's own address and marked as the backend page,
    // rather than the embedded splash.
    for (const auto& state : run.tagged("[page]")) {
        reached_backend |= state["url"] == backend_url && state["backendPage"] == true;
    }
    EXPECT_TRUE(reached_backend);

    // The embedded page painted: a blank window is one colour.
    auto snapshots = run.tagged("[snapshot]");
    // The harness saves exactly one window snapshot in this run. Its width and colour count show
    // the page painted rather than leaving a blank window.
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_GE(snapshots[0]["width"], 800);
    EXPECT_GE(snapshots[0]["colours"], 3);

    // The bridge: on the embedded page and on the backend's page, not elsewhere.
    auto probes = run.tagged("[probe]");
    ASSERT_EQ(probes.size(), 3u);
    // Both pages with the bridge must answer each command the same way, including the rejections
    // for unknown commands, the updater without a source and a forged call.
    for (const auto& probe : {probes[0], probes[1]}) {
        SCOPED_TRACE(probe.dump());
        EXPECT_EQ(probe["host"], "object");
        EXPECT_EQ(probe["port"]["resolved"], port);
        EXPECT_EQ(probe["apiStatus"]["resolved"], false);
        EXPECT_EQ(probe["version"]["resolved"], "0.4.1");
        EXPECT_EQ(probe["identifier"]["resolved"], "com.tembrixstudio.orvanta-solution");
        EXPECT_EQ(probe["unknown"]["rejected"], "command no_such_command not found");
        EXPECT_TRUE(probe["shellFile"].contains("rejected"));
        // No release source is built in: the updater says so instead of guessing one.
        EXPECT_EQ(probe["updater"]["rejected"], "no update source configured");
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
    // Only the last page state that carries an event object decides the result, because each one
    // overwrites event_seen.
    for (const auto& state : run.tagged("[page]")) {
        if (state["event"].is_object()) {
            event_seen = state["event"] ==
                         json{{"event", "harness-event"}, {"payload", {{"n", 1}, {"text", "ä"}}}};
        }
    }
    EXPECT_TRUE(event_seen);

    // Every shutdown line must come after the close request, so the backend was stopped because
    // the window closed.
    const int close_line =
        run.line_index("Window close requested, initiating graceful shutdown...");
    EXPECT_GE(close_line, 0);
    EXPECT_GT(run.line_index("Shutting down sidecar (PID: ", true), close_line);
    EXPECT_GT(run.line_index("Shutdown complete, exiting..."), close_line);
}

TEST_F(WindowedHost, BackendNeverHealthyShowsFailureSplashAndHostStaysOpen) {
    // A backend that never turns healthy ("-1"), a harness that closes the window once the failure
    // splash appears, and 90 s so the whole health wait fits inside the deadline.
    HostRun run = run_host({{{"FAKE_HEALTHY_AFTER_MS", "-1"}, {"HARNESS_CLOSE_WHEN", "failed"}},
                            false,
                            std::chrono::seconds(90)});
    SCOPED_TRACE(dump(run));
    EXPECT_TRUE(run.page_showed("Starting backend..."));
    // The splash must pass through each of its stages, with the matching hint, before it fails.
    EXPECT_TRUE(
        run.page_showed("Preparing for first launch...", "First launch may take 10-30 seconds"));
    EXPECT_TRUE(run.page_showed("Almost there...", "Initializing components, please wait"));
    // The failure state must carry the retry hint and have the spinner stopped, all in the same
    // page state.
    bool failure_shown = false;
    for (const auto& state : run.tagged("[page]")) {
        failure_shown |= state["status"] == "Failed to start backend." &&
                         state["hint"] == "Please close and reopen the app to try again." &&
                         state["spinner"] == false;
    }
    EXPECT_TRUE(failure_shown);
    // The timeout stopped the backend; the window stayed until it was closed.
    EXPECT_GE(run.line_index("Shutting down sidecar (PID: ", true), 0);
    // The backend is shut down when the health check gives up; the close request comes later. At
    // that point there is no PID left to kill, which the next expectation checks.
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
    // The line after the invalid one must still be forwarded to standard error, while the invalid
    // line ("bad ...") must be absent altogether.
    EXPECT_NE(run.err.find("[sidecar] valid line after invalid"), std::string::npos);
    EXPECT_EQ(run.err.find("bad "), std::string::npos);

    int children_line = run.line_index("Sidecar PID: ", true);
    ASSERT_GE(children_line, 0);
    const std::string& line = run.out[children_line];
    // With FAKE_CHILDREN=2 the line reads "PID: p, child PIDs: [a, b]", which contains exactly two
    // commas; a different number of children changes the count.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 2) << line; // "PID: p, child PIDs: [a, b]"
    EXPECT_GE(run.line_index("Sidecar exited gracefully after ", true), 0);
    // The exit request is logged before the PID listing, so the children are listed while the host
    // shuts down.
    EXPECT_LT(run.line_index("Exit requested (Cmd+Q), initiating graceful shutdown..."),
              children_line);
    EXPECT_GE(run.line_index("Exit requested (Cmd+Q), initiating graceful shutdown..."), 0);
    EXPECT_GE(run.line_index("Shutdown complete, exiting..."), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, TwoQuickClosesOfABackendIgnoringSigtermShutDownOnce) {
    // A backend that ignores SIGTERM and two closes in quick succession. The graceful wait runs
    // out and ends in a forced kill, and the second close must not start another shutdown.
    HostRun run = run_host({{{"FAKE_IGNORE_TERM", "1"}, {"HARNESS_CLOSES", "2"}}, true});
    SCOPED_TRACE(dump(run));
    // Each count is exactly one: a second close must not log again, stop again or finish again.
    EXPECT_EQ(run.count_prefix("Window close requested, initiating graceful shutdown..."), 1);
    EXPECT_EQ(run.count_prefix("Shutting down sidecar (PID: "), 1);
    // The test pins four progress lines before the forced kill. A change to the host's wait
    // interval or limit changes this number.
    EXPECT_EQ(run.count_prefix("Waiting for sidecar to exit... ("), 4);
    EXPECT_GE(run.line_index("Sidecar did not exit within 5s, force killing"), 0);
    EXPECT_EQ(run.count_prefix("Shutdown complete, exiting..."), 1);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

// The first "[script]" payload. Scripts return JSON.stringify(...), which arrives as a JSON string
// and is parsed a second time; any other payload is used as is. With no "[script]" line the result
// is null, which the tests reject with ASSERT_TRUE(r.is_object()).
json script_result(const HostRun& run) {
    auto results = run.tagged("[script]");
    if (results.empty()) return json();
    auto& result = results.front();
    return result.is_string() ? json::parse(result.get<std::string>()) : result;
}

// Turns text into a JSON string literal that can be pasted into JavaScript source. For example, a
// path containing a double quote or backslash comes out escaped and surrounded by quotes.
std::string js(const std::string& text) {
    return json(text).dump();
}

TEST_F(WindowedHost, SaveDialogsAreAnsweredThroughTheNativeChooser) {
    // Exports live under XDG_DATA_HOME. The test expects each export's directory to be removed
    // whether its save is accepted or cancelled, and a zip outside that directory is left
    // untouched.
    const fs::path exports = tree() / "data" / "quorvex" / "exports";
    for (const char* dir : {"export-1", "export-2"}) {
        fs::create_directories(exports / dir);
        std::ofstream(exports / dir / "demo.zip") << "PK " << dir;
    }
    std::ofstream(tree() / "elsewhere.zip") << "not an export";
    std::ofstream(downloads() / "existing.txt") << "old";
    // The explicit length of 3 keeps the leading NUL byte, which building the string from a C
    // string would drop. The bytes should come back as 0, 127 and 255.
    std::ofstream(tree() / "dropped.bin", std::ios::binary) << std::string("\x00\x7f\xff", 3);
    // Opening a FIFO for reading blocks until a writer appears, and none ever comes. The host has
    // to refuse it as not a regular file rather than hang.
    ASSERT_EQ(mkfifo((tree() / "pipe").c_str(), 0600), 0); // no writer ever comes
    const std::string script =
        write_script(R"JS(
const r = {};
r.saved = await outcome(host.invoke('save_file_dialog', { filename: 'report.txt', data: btoa('hello') }));
r.cancelled = await outcome(host.invoke('save_file_dialog', { filename: 'other.txt', data: btoa('x') }));
r.replaced = await outcome(host.invoke('save_file_dialog', { filename: 'new.txt', data: btoa('new') }));
r.badBase64 = await outcome(host.invoke('save_file_dialog', { filename: 'x.txt', data: 'abc' }));
r.missingArg = await outcome(host.invoke('save_file_dialog', { filename: 'x.txt' }));
r.zipSaved = await outcome(host.invoke('save_exported_zip', { src: )JS" +
                     js((exports / "export-1" / "demo.zip").string()) + R"JS( }));
r.zipCancelled = await outcome(host.invoke('save_exported_zip', { src: )JS" +
                     js((exports / "export-2" / "demo.zip").string()) + R"JS( }));
r.zipElsewhere = await outcome(host.invoke('save_exported_zip', { src: )JS" +
                     js((tree() / "elsewhere.zip").string()) + R"JS( }));
r.read = await outcome(host.invoke('read_file_as_bytes', { path: )JS" +
                     js((tree() / "dropped.bin").string()) + R"JS( })
  .then((bytes) => ({ typed: bytes instanceof Uint8Array, values: [...bytes] })));
r.readZero = await outcome(host.invoke('read_file_as_bytes', { path: '/dev/zero' }));
r.readFifo = await outcome(host.invoke('read_file_as_bytes', { path: )JS" +
                     js((tree() / "pipe").string()) + R"JS( }));
r.readMissing = await outcome(host.invoke('read_file_as_bytes', { path: '/no/such/file.bin' }));
return JSON.stringify(r);
)JS");
    // One answer per dialog, in the order the dialogs open: accept report.txt, cancel other.txt,
    // pick existing.txt in place of new.txt, confirm the replace question, accept the first zip,
    // cancel the second. The bad-base64, missing-argument and out-of-place zip calls fail without
    // opening a dialog.
    HostRun run =
        run_host({{{"HARNESS_SCRIPT", script},
                   {"HARNESS_DIALOGS", "accept,cancel,accept:existing.txt,replace,accept,cancel"}},
                  false,
                  std::chrono::seconds(90)});
    SCOPED_TRACE(dump(run));
    const json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["saved"]["resolved"], (downloads() / "report.txt").string());
    EXPECT_EQ(r["cancelled"]["rejected"], "cancelled");
    EXPECT_EQ(r["replaced"]["resolved"], (downloads() / "existing.txt").string());
    EXPECT_EQ(r["badBase64"]["rejected"], "base64 decode error: Invalid input length");
    EXPECT_EQ(r["missingArg"]["rejected"],
              "invalid args for command save_file_dialog: missing required key data");
    EXPECT_EQ(r["zipSaved"]["resolved"], (downloads() / "demo.zip").string());
    // A cancelled export save resolves with null instead of rejecting, unlike the cancelled file
    // save above.
    EXPECT_TRUE(r["zipCancelled"].contains("resolved") && r["zipCancelled"]["resolved"].is_null());
    EXPECT_TRUE(r["zipElsewhere"]["rejected"].get<std::string>().starts_with("copy error: "));
    EXPECT_EQ(r["read"]["resolved"], (json{{"typed", true}, {"values", {0, 127, 255}}}));
    EXPECT_EQ(r["readZero"]["rejected"], "read /dev/zero: not a regular file");
    EXPECT_EQ(r["readFifo"]["rejected"],
              "read " + (tree() / "pipe").string() + ": not a regular file");
    EXPECT_EQ(r["readMissing"]["rejected"], "read /no/such/file.bin: No such file or directory");

    // What the user saw: each chooser in the download directory, over the window, asking
    // before it overwrites; the export's name and the zip filter.
    auto dialogs = run.tagged("[dialog]");
    // Six dialogs: five choosers and one overwrite question. `names` holds nullptr at the
    // question's position.
    ASSERT_EQ(dialogs.size(), 6u);
    const char* names[] = {"report.txt", "other.txt", "new.txt", nullptr, "demo.zip", "demo.zip"};
    for (std::size_t i = 0; i < dialogs.size(); ++i) {
        SCOPED_TRACE(dialogs[i].dump());
        if (!names[i]) {
            EXPECT_EQ(dialogs[i]["kind"], "question");
            EXPECT_NE(dialogs[i]["text"].get<std::string>().find("existing.txt"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(dialogs[i]["name"], names[i]);
        EXPECT_EQ(dialogs[i]["folder"], downloads().string());
        EXPECT_EQ(dialogs[i]["confirmsOverwrite"], true);
        EXPECT_EQ(dialogs[i]["hasParent"], true);
        // Only the two export choosers (indexes 4 and 5) carry the zip filter.
        EXPECT_EQ(dialogs[i]["filters"], i >= 4 ? json::array({"Zip archive"}) : json::array());
    }

    EXPECT_EQ(read_file(downloads() / "report.txt"), "hello");
    EXPECT_FALSE(fs::exists(downloads() / "other.txt"));
    // The replace answer overwrote the old content "old" with the data sent for new.txt.
    EXPECT_EQ(read_file(downloads() / "existing.txt"), "new");
    EXPECT_EQ(read_file(downloads() / "demo.zip"), "PK export-1");
    // Both export directories are gone: the accepted one after its copy, the cancelled one even
    // though nothing was saved.
    EXPECT_FALSE(fs::exists(exports / "export-1"));
    EXPECT_FALSE(fs::exists(exports / "export-2"));
    EXPECT_EQ(read_file(tree() / "elsewhere.zip"), "not an export");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

// Stops the backend, enables API access, then restarts it. The fake records its command line on
// each start, so the two lines of the argv log show the restart used the same port.
TEST_F(WindowedHost, EnableApiThenRestartSidecarRestartsOnTheSamePortWithApiAccess) {
    const fs::path argv_log = tree() / "backend-argv.log";
    const std::string script = write_script(R"JS(
const r = {};
r.stopped = await outcome(host.invoke('stop_sidecar_for_update'));
r.healthWhileStopped = await fetch('/api/health').then((res) => res.status, () => 'down');
r.enabled = await outcome(host.invoke('enable_api', { enabled: true }));
r.status = await outcome(host.invoke('get_api_status'));
r.restarted = await outcome(host.invoke('restart_sidecar'));
r.port = await outcome(host.invoke('get_backend_port'));
return JSON.stringify(r);
)JS");
    // HARNESS_AWAIT_RELOAD has the harness wait for the page to come back after the restart before
    // it reports the script's result.
    HostRun run = run_host({{{"HARNESS_SCRIPT", script},
                             {"HARNESS_AWAIT_RELOAD", "1"},
                             {"FAKE_ARGV_LOG", argv_log.string()}}});
    SCOPED_TRACE(dump(run));
    const int port = run.port();
    const json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["stopped"]["resolved"], "Sidecar stopped");
    EXPECT_EQ(r["healthWhileStopped"], "down");
    EXPECT_TRUE(r["enabled"]["resolved"].is_null());
    EXPECT_EQ(r["status"]["resolved"], true);
    EXPECT_EQ(r["restarted"]["resolved"], "Sidecar restarted");
    EXPECT_EQ(r["port"]["resolved"], port);

    const std::string p = std::to_string(port);
    EXPECT_EQ(read_file(argv_log),
              "--port " + p + " --host 127.0.0.1\n--port " + p + " --host 0.0.0.0 --api-enabled\n");
    for (const char* record : {"Stopping sidecar for update...", "API access set to: true",
                               "Restarting sidecar...", "Navigating to backend: "}) {
        EXPECT_NE(run.err.find(record), std::string::npos) << record;
    }
    // Two starts on the same port: the original launch and the restart.
    EXPECT_EQ(run.count_prefix("Starting quorvex sidecar on port " + p), 2);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, RestartAppRelaunchesTheSameExecutableWithTheSameArguments) {
    const std::string script =
        write_script("await host.invoke('restart_app'); return 'still here';");
    // On a session bus: the new instance must not find the old one still registered.
    HostRun run = run_host({{{"HARNESS_SCRIPT", script}},
                            false,
                            std::chrono::seconds(90),
                            {"--an-argument", "with space"},
                            FAKE_BACKEND_PATH,
                            true});
    SCOPED_TRACE(dump(run));
    auto argvs = run.tagged("[argv]");
    ASSERT_EQ(argvs.size(), 2u);
    // Each instance prints its arguments. Identical lists mean the host path, "--an-argument" and
    // "with space" were passed again, the last still as a single argument at index 2.
    EXPECT_EQ(argvs[0], argvs[1]);
    EXPECT_EQ(argvs[1][0], (tree() / "orvanta-solution").string());
    EXPECT_EQ(argvs[1][2], "with space");
    EXPECT_TRUE(run.tagged("[script]").empty()); // the invocation never resolved

    // The relaunched instance is generation 1. Its line must exist and cannot be the first line of
    // output.
    const int relaunched = run.line_index("[generation] 1");
    ASSERT_GT(relaunched, 0);
    const int stopped = run.line_index("Shutting down sidecar (PID: ", true);
    EXPECT_GE(stopped, 0);
    EXPECT_LT(stopped, relaunched); // the backend was stopped before the new instance began
    EXPECT_NE(run.err.find("restart_app: cleaning up and restarting..."), std::string::npos);
    // Each instance started its own backend, so there are two starts in total.
    EXPECT_EQ(run.count_prefix("Starting quorvex sidecar on port "), 2);
    EXPECT_GE(run.line_index("Window close requested, initiating graceful shutdown..."),
              relaunched);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, ExternalAddressesOpenInTheBrowserAndDownloadsLandInTheDownloadDirectory) {
    const fs::path browser_log = install_recording_browser();
    // Two downloads, one at a time, then a link that opens a new window and an in-place
    // navigation, both to an external address. The script reports the completed download paths and
    // where the window ended up.
    const std::string script = write_script(R"JS(
const completed = [];
await host.listen('download-complete', (e) => completed.push(e.payload));
const click = (href, attributes) => {
  const link = Object.assign(document.createElement('a'), { href }, attributes);
  document.body.appendChild(link);
  link.click();
  link.remove();
};
// One at a time: a second download link replaces a first one that has not started yet.
const completion = async (count) => {
  for (let i = 0; i < 100 && completed.length < count; i++) await new Promise((r) => setTimeout(r, 100));
};
click('/files/report.csv?x=1', { download: '' });
await completion(1);
const blob = URL.createObjectURL(new Blob(['pdf bytes'], { type: 'application/pdf' }));
click(blob + '#My%20Report%20(1).pdf', { download: 'named-by-page.pdf' });
await completion(2);
click('https://example.org/new-window', { target: '_blank' });
location.href = 'https://example.org/in-place';
await new Promise((r) => setTimeout(r, 300));
return JSON.stringify({ completed: completed.sort(), url: location.href });
)JS");
    HostRun run = run_host({{{"HARNESS_SCRIPT", script}}});
    SCOPED_TRACE(dump(run));
    const std::string backend = "http://127.0.0.1:" + std::to_string(run.port());
    const json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["url"], backend + "/"); // the window did not move
    // Sorted in the script by code unit, so "My Report (1).pdf" comes before "report.csv" because
    // 'M' sorts before 'r'. The blob's name is taken from the decoded address fragment, not from
    // the download attribute.
    EXPECT_EQ(r["completed"], json::array({(downloads() / "My Report (1).pdf").string(),
                                           (downloads() / "report.csv").string()}));
    EXPECT_EQ(read_file(downloads() / "report.csv"), "a,b\n1,2\n");
    EXPECT_EQ(read_file(downloads() / "My Report (1).pdf"), "pdf bytes");

    // Both external addresses reached the browser; only the in-place one was a navigation.
    // The browser is started asynchronously: give it a moment to write down what it got.
    const auto opened = [&browser_log](const std::string& url) {
        return read_file(browser_log).find(url + "\n") != std::string::npos;
    };
    // Polls the browser log up to 50 times at 100 ms, about 5 s, until both addresses are there.
    // The next two expectations then report which one is missing.
    for (int i = 0; i < 50 && !(opened("https://example.org/new-window") &&
                                opened("https://example.org/in-place"));
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(opened("https://example.org/new-window"));
    EXPECT_TRUE(opened("https://example.org/in-place"));
    EXPECT_NE(run.err.find("Opening external URL in browser: https://example.org/in-place"),
              std::string::npos);
    // The new-window address must be handed to the browser without being logged as a navigation of
    // the window.
    EXPECT_EQ(run.err.find("Navigation: https://example.org/new-window"), std::string::npos);
    // The host's log must show the request, the resolved destination in the download directory,
    // and a successful finish for the same address.
    for (const std::string& record :
         {"Download requested: " + backend + "/files/report.csv?x=1",
          "Download destination: \"" + (downloads() / "report.csv").string() + "\"",
          "Download finished: " + backend + "/files/report.csv?x=1 (success: true)"}) {
        EXPECT_NE(run.err.find(record), std::string::npos) << record;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, APageSendingHugeAddressesFilesAndOddExitCodesLeavesTheHostRunning) {
    // Every log record passes the pattern filter, so the huge addresses meet it too.
    const std::string script = write_script(R"JS(
const huge = 'https://a' + 'a'.repeat(200 * 1024);
const r = {};
r.open = await outcome(host.shell.open(huge));
r.mail = await outcome(host.shell.open('mailto:' + 'a'.repeat(200 * 1024)));
location.href = huge; // leaving for another host hands the address to the opener as well
await new Promise((resolve) => setTimeout(resolve, 500));
r.url = location.href;
location.href = 'file:///etc/hostname'; // what a file dropped on the window asks for
await new Promise((resolve) => setTimeout(resolve, 500));
r.afterFile = location.href;
r.exitHuge = await outcome(host.process.exit(1e300));
r.exitRestart = await outcome(host.process.exit(2147483647));
r.exitFraction = await outcome(host.process.exit(2.5));
r.port = await outcome(host.invoke('get_backend_port'));
return JSON.stringify(r);
)JS");
    // The pattern part of SPDLOG_LEVEL replaces the plain default, so every log record, including
    // those carrying the 200 KiB addresses, goes through the filter.
    HostRun run = run_host({{{"HARNESS_SCRIPT", script}, {"SPDLOG_LEVEL", "info/^.+$"}}});
    // The output includes the huge addresses, so the trace is capped at 20000 characters.
    SCOPED_TRACE(dump(run).substr(0, 20000));
    const json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    for (const char* opened : {"open", "mail"}) {
        EXPECT_TRUE(r[opened]["rejected"].get<std::string>().starts_with(
            "URL too long for the shell opener: "))
            << r[opened];
    }
    EXPECT_EQ(r["url"], "http://127.0.0.1:" + std::to_string(run.port()) + "/");
    EXPECT_EQ(r["afterFile"], r["url"]);
    // 1e300, 2147483647 and 2.5 all fall outside the integers 0 to 255 and are rejected with the
    // same message. None of them ends or relaunches the host.
    for (const char* exit : {"exitHuge", "exitRestart", "exitFraction"}) {
        EXPECT_EQ(r[exit]["rejected"],
                  "invalid args for command process.exit: code must be an integer from 0 to 255");
    }
    EXPECT_EQ(r["port"]["resolved"], run.port());
    EXPECT_NE(run.err.find("Opening external URL in browser: https://aaaa"), std::string::npos);
    // A single "[argv]" line means the host never relaunched itself.
    EXPECT_EQ(run.tagged("[argv]").size(), 1u); // no relaunch
    EXPECT_GE(run.line_index("Shutdown complete, exiting..."), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, TwoRestartsAtOnceLeaveExactlyOneTrackedBackend) {
    const std::string script = write_script(R"JS(
const [first, second] = await Promise.all([
  outcome(host.invoke('restart_sidecar')),
  outcome(host.invoke('restart_sidecar')),
]);
return JSON.stringify({ first, second });
)JS");
    // Two restarts requested at once. HARNESS_PROCESSES has the harness print one "[processes]"
    // report, which here must hold exactly one entry.
    HostRun run = run_host({{{"HARNESS_SCRIPT", script},
                             {"HARNESS_AWAIT_RELOAD", "1"},
                             {"HARNESS_PROCESSES", "--port"}},
                            true});
    SCOPED_TRACE(dump(run));
    const json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["first"]["resolved"], "Sidecar restarted");
    EXPECT_EQ(r["second"]["resolved"], "Sidecar restarted");
    // The second request joined the first: one restart, one backend, and the host still
    // knows which one it is when it stops it.
    EXPECT_EQ(run.count_prefix("Starting quorvex sidecar on port "), 2);
    const auto processes = run.tagged("[processes]");
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].size(), 1u) << processes[0];
    // rfind takes the last spawn line. The text "Sidecar spawned with PID: " is 26 characters
    // long, so the PID runs from there to the end of the line. The shutdown line must name that
    // PID.
    const auto spawned = run.err.rfind("Sidecar spawned with PID: ");
    ASSERT_NE(spawned, std::string::npos);
    const std::string last_pid =
        run.err.substr(spawned + 26, run.err.find('\n', spawned) - spawned - 26);
    EXPECT_GE(run.line_index("Shutting down sidecar (PID: " + last_pid + ")"), 0);
    EXPECT_GE(run.line_index("Sidecar exited gracefully after ", true), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, ASecondLaunchRaisesTheWindowAndLeavesTheFirstBackendAlone) {
    // A second launch of the host while the first one runs, on a shared session bus. The second
    // instance must hand over to the first and exit with status 0.
    HostRun run = run_host({{{"HARNESS_SECOND_LAUNCH", "1"}},
                            true,
                            std::chrono::seconds(60),
                            {},
                            FAKE_BACKEND_PATH,
                            true});
    SCOPED_TRACE(dump(run));
    EXPECT_EQ(run.tagged("[second-exit]"), std::vector<json>{0});
    EXPECT_GE(run.line_index("[second] Orvanta Solution is already running: raising its window"),
              0);
    // The second instance never chose a port or swept for leftover backends, so the first backend
    // was left alone.
    EXPECT_LT(run.line_index("[second] Selected backend port: ", true), 0);
    EXPECT_LT(run.line_index("[second] Found leftover", true), 0);
    EXPECT_NE(run.err.find("Another launch asked for the window: raising it"), std::string::npos);
    // The first backend ran on until the window closed.
    EXPECT_EQ(run.count_prefix("Starting quorvex sidecar on port "), 1);
    EXPECT_GE(run.line_index("Sidecar exited gracefully after ", true), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, ADroppedFileReachesThePageAsPathsAndTheWindowStays) {
    // The page does not take the drop itself: whatever the web view does with it, the window
    // must stay on the application.
    const fs::path dropped = tree() / "dropped report.csv";
    // The file name contains a space, which must arrive unchanged in the paths the page receives.
    std::ofstream(dropped) << "a,b\n";
    HostRun run = run_host({{{"HARNESS_DROP", dropped.string()}}});
    SCOPED_TRACE(dump(run));
    json drop;
    bool left = false;
    for (const auto& state : run.tagged("[page]")) {
        // Any page state on a file: address would mean the drop navigated the window away from the
        // application.
        left |= state["url"].get<std::string>().starts_with("file:");
        // Keeps the last drop that carried the host's description, whose paths and position are
        // checked below.
        if (state["drop"].is_object() && state["drop"]["host"].is_object()) drop = state["drop"];
    }
    EXPECT_FALSE(left);
    ASSERT_TRUE(drop.is_object());
    EXPECT_EQ(drop["host"]["paths"], json::array({dropped.string()}));
    EXPECT_TRUE(drop["host"]["position"]["x"].is_number());
    EXPECT_GT(drop["dragenter"], 0); // the page's own drag events still arrive
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

// The host ended by a signal; the reaper reports anything still running just after.
HostRun WindowedHost::end_by_signal(const std::string& signal_name) {
    // The packaged layout (true) with two fake children, so the signal tests show whether the
    // backend's children also end.
    return run_host({{{"HARNESS_SIGNAL", signal_name}, {"FAKE_CHILDREN", "2"}}, true});
}

// A signal that asks the host to end takes the same path as an exit request.
void expect_graceful_end(const HostRun& run) {
    // Both signals must produce the exit-request shutdown, a graceful backend exit, status 0 and
    // no leftovers.
    SCOPED_TRACE(dump(run));
    EXPECT_GE(run.line_index("Exit requested (Cmd+Q), initiating graceful shutdown..."), 0);
    EXPECT_GE(run.line_index("Sidecar exited gracefully after ", true), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, HangupEndsTheHostGracefully) {
    expect_graceful_end(end_by_signal("HUP"));
}

TEST_F(WindowedHost, QuitSignalEndsTheHostGracefully) {
    expect_graceful_end(end_by_signal("QUIT"));
}

TEST_F(WindowedHost, AKilledHostTakesItsBackendAndItsChildrenAlong) {
    HostRun run = end_by_signal("KILL");
    SCOPED_TRACE(dump(run));
    // With the signal number 9, the status is 137. The host could not log any shutdown, yet the
    // reaper still finds nothing left running.
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_LT(run.line_index("Shutting down sidecar", true), 0); // nothing stopped it
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, ABackendThatNeverAnswersReachesTheFailureSplashInAboutAMinute) {
    // Each probe would wait for an answer: the whole wait is still bounded.
    HostRun run = run_host({{{"FAKE_SILENT", "1"}, {"HARNESS_CLOSE_WHEN", "failed"}},
                            false,
                            std::chrono::seconds(100)});
    SCOPED_TRACE(dump(run));
    EXPECT_NE(run.err.find("Backend health check timed out, cleaning up sidecar"),
              std::string::npos);
    bool failure_shown = false;
    for (const auto& state : run.tagged("[page]"))
        failure_shown |= state["status"] == "Failed to start backend." && state["spinner"] == false;
    EXPECT_TRUE(failure_shown);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

// The whole application: the real backend with the sample solutions and the built web UI.
TEST_F(WindowedHost, TheWholeApplicationShowsTheCatalogueAndLeavesNoBackend) {
    HostRun run;
    // Closes the window once the catalogue is shown. HARNESS_FOREIGN adds the data: page probe
    // used below.
    run_whole_application({{"HARNESS_CLOSE_WHEN", "catalogue"}, {"HARNESS_FOREIGN", "1"}},
                          std::chrono::seconds(100), run);
    // run_whole_application may have skipped the test; `run` is then unfilled, so the test
    // returns.
    if (IsSkipped()) return;
    SCOPED_TRACE(dump(run));
    const int port = run.port();
    ASSERT_GT(port, 0);

    bool catalogue_shown = false;
    // The catalogue counts as shown when a page state on the backend's address reports more than
    // zero cards.
    for (const auto& state : run.tagged("[page]")) {
        catalogue_shown |= state["url"].get<std::string>().starts_with(
                               "http://127.0.0.1:" + std::to_string(port) + "/") &&
                           state["cards"].get<int>() > 0;
    }
    EXPECT_TRUE(catalogue_shown);

    // The embedded splash may never be probed: a quick backend replaces it at once.
    json backend_probe, foreign_probe;
    // Probes are picked by address, because the splash probe may be absent when the backend
    // answers quickly.
    for (const auto& probe : run.tagged("[probe]")) {
        const std::string url = probe["url"];
        if (url.starts_with("http://127.0.0.1:")) backend_probe = probe;
        if (url.starts_with("data:")) foreign_probe = probe;
    }
    ASSERT_TRUE(backend_probe.is_object() && foreign_probe.is_object());
    EXPECT_EQ(backend_probe["port"]["resolved"], port); // the backend's page reaches the host
    EXPECT_EQ(foreign_probe["host"], "undefined");      // another origin does not
    EXPECT_EQ(foreign_probe["forged"]["rejected"], "not allowed");
    EXPECT_NE(run.err.find("Using extracted sidecar at: "), std::string::npos);

    EXPECT_GE(run.line_index("Window close requested, initiating graceful shutdown..."), 0);
    EXPECT_GE(run.line_index("Sidecar exited gracefully after ", true), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

// A TCP socket and a loopback address for it, closed when it goes.
struct LoopbackSocket {
    // The socket is created in the member initializer, before the constructor body. If creation
    // fails, fd is -1 and the destructor does nothing.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Fields in declaration order: family, port (set by the constructor), the loopback address in
    // network byte order, and zeroed padding.
    sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};

    explicit LoopbackSocket(int port) {
        address.sin_port = htons(static_cast<std::uint16_t>(port));
    }
    // Copying is deleted so that exactly one object closes each descriptor.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket() {
        if (fd >= 0) close(fd);
    }
    sockaddr* raw() { return reinterpret_cast<sockaddr*>(&address); }
};

// A TCP port on which nothing listens now: the kernel's choice for a throwaway socket.
int free_port() {
    // Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one.
    // The socket closes when `probe` goes out of scope, so the port is free again when it is
    // returned. The result is -1 if either call fails.
    LoopbackSocket probe(0);
    socklen_t length = sizeof probe.address;
    const bool bound = bind(probe.fd, probe.raw(), length) == 0 &&
                       getsockname(probe.fd, probe.raw(), &length) == 0;
    return bound ? ntohs(probe.address.sin_port) : -1;
}

bool port_answers(int port) {
    LoopbackSocket probe(port);
    // connect only succeeds when something is listening on the port, which the dashboard test uses
    // to see that the dashboard stopped.
    return connect(probe.fd, probe.raw(), sizeof probe.address) == 0;
}

// For the scripts below: an element by id, and waiting until `test()` gives something.
constexpr const char* page_wait_helpers = R"JS(
const byId = (id) => document.getElementById(id);
const until = async (what, test, seconds = 20) => {
  for (const end = Date.now() + seconds * 1000; Date.now() < end; ) {
    const value = await test();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
};
)JS";

// Drives the deploy page of the local dashboard as a user would: types the install step's
// port, presses its deploy button, then opens the removal step and presses its button. Returns
// what each step's status pill, button and log viewer showed, and whether the dashboard
// answered before, in between and after. Needs `const PORT` and the wait helpers before it.
constexpr const char* deploy_dashboard_script = R"JS(
const text = (id) => byId(id)?.textContent.trim() ?? null;
// Another origin: the answer is opaque, but a refused connection rejects.
const answers = () => fetch(`http://127.0.0.1:${PORT}/config.json`, { mode: 'no-cors', cache: 'no-store' })
  .then(() => true, () => false);
const run = async (stepId) => {
  if (!byId(`content-${stepId}`).classList.contains('expanded')) byId(`section-header-${stepId}`).click();
  const expanded = byId(`content-${stepId}`).classList.contains('expanded');
  byId(`deploy-btn-${stepId}`).click();
  const pill = byId(`status-${stepId}`);
  await until(`${stepId} to finish`, () => /\b(completed|failed)\b/.test(pill.className), 60);
  // The log viewer draws once per animation frame: wait for the closing line's row.
  const viewer = byId(`logs-viewer-${stepId}`);
  await until(`${stepId}'s last log line`, () => viewer.querySelector('.log-viewer-row.success'), 10);
  const rows = viewer.querySelectorAll('.log-viewer-row');
  return {
    expanded,
    status: text(`status-${stepId}`),
    button: text(`deploy-btn-${stepId}`),
    logs: [...rows].map((row) => `${row.classList[1]}: ${row.querySelector('.msg').textContent}`),
  };
};
location.hash = '#/deploy/local_web_dashboard';
const port = await until('the install step',
  () => byId('deploy-btn-install_dashboard') && byId('input-install_dashboard-port'), 30);
const r = { defaultPort: port.value, answeredBefore: await answers() };
port.value = String(PORT);
port.dispatchEvent(new Event('input', { bubbles: true }));
r.install = await run('install_dashboard');
r.answered = await answers();
r.remove = await run('remove_dashboard');
r.answeredAfter = await answers();
return JSON.stringify(r);
)JS";

bool has_entry(const json& logs, const std::string& entry) {
    return std::find(logs.begin(), logs.end(), entry) != logs.end();
}

void WindowedHost::deploy_and_remove_the_dashboard(const std::string& locale,
                                                   const std::string& completed) {
    // The dashboard is told to listen on a port that is free now, so its answers can be checked
    // from the page and from here.
    const int port = free_port();
    ASSERT_GT(port, 0);
    const fs::path installed = tree() / "data" / "orvanta-dashboard";
    // HARNESS_PROCESSES is given the install directory, so the "[processes]" report lists
    // processes that belong to the installed dashboard. The test expects that report to be empty
    // once the dashboard has been removed.
    std::map<std::string, std::string> env = {
        {"HARNESS_CLOSE_WHEN", "catalogue"},
        {"HARNESS_PROCESSES", installed.string()},
        {"HARNESS_SCRIPT", write_script("const PORT = " + std::to_string(port) + ";\n" +
                                        page_wait_helpers + deploy_dashboard_script)}};
    // The language the user chose earlier: stored in the page, found again after a reload.
    if (!locale.empty()) {
        // Runs before the main script in its own file: it stores the locale in the page's
        // localStorage and reports what it stored, and the main script then runs after the reload.
        env["HARNESS_PREPARE"] =
            write_script("localStorage.setItem('locale', " + js(locale) +
                             ");\nreturn JSON.stringify(localStorage.getItem('locale'));",
                         "prepare.js");
    }
    HostRun run;
    run_whole_application(env, std::chrono::seconds(120), run);
    if (IsSkipped()) return;
    SCOPED_TRACE(dump(run));
    json r = script_result(run); // not const: a missing field reads as null
    ASSERT_TRUE(r.is_object());
    // The install step's port field defaults to 8088 before the script types in the free port.
    EXPECT_EQ(r["defaultPort"], "8088");
    EXPECT_EQ(r["answeredBefore"], false);

    // Installed into the test's own data directory, started, and reported by the script.
    json& install = r["install"];
    // `completed` is the localised status text, so the same checks serve both the English and the
    // Chinese runs.
    EXPECT_EQ(install["status"], completed);
    EXPECT_EQ(install["button"], completed);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_TRUE(has_entry(install["logs"], "info: Dashboard URL: " + url));
    EXPECT_TRUE(has_entry(install["logs"], "success: " + completed));
    EXPECT_EQ(r["answered"], true);

    // The removal step, opened by its header, stopped the dashboard and deleted its files.
    json& remove = r["remove"];
    EXPECT_EQ(remove["expanded"], true);
    EXPECT_EQ(remove["status"], completed);
    EXPECT_TRUE(has_entry(remove["logs"], "info: Deployment completed")); // the script's own
    EXPECT_TRUE(has_entry(remove["logs"], "success: " + completed));
    EXPECT_EQ(r["answeredAfter"], false);
    EXPECT_FALSE(fs::exists(installed));
    // Checked before the window closed: closing stops the backend, and with it what it adopted.
    EXPECT_EQ(run.tagged("[processes]"), std::vector<json>{json::array()});
    // Checked from the test process after the host has exited: nothing answers on the dashboard's
    // port any more.
    EXPECT_FALSE(port_answers(port));

    if (!locale.empty()) {
        // The prepare script reported the locale it stored, so the language was in place before
        // the deploy page was driven.
        EXPECT_EQ(run.tagged("[prepare]"), std::vector<json>{locale});
    }
    EXPECT_GE(run.line_index("Window close requested, initiating graceful shutdown..."), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, TheDashboardIsDeployedAndRemovedFromItsDeployPage) {
    // An empty locale skips the prepare script, so the default language shows "Completed".
    deploy_and_remove_the_dashboard("", "Completed");
}

TEST_F(WindowedHost, TheDashboardIsDeployedAndRemovedFromItsDeployPageInChinese) {
    deploy_and_remove_the_dashboard("zh", "已完成");
}

// Installs the example plugin through the settings page's file input, switches it on (the
// page asks first), reads what it drew and how its files were served, changes its greeting,
// switches it off and on again to see the change, and removes it.
// Needs `const ZIP` (the package's bytes) and the wait helpers before it.
constexpr const char* plugin_script = R"JS(
location.hash = '#/settings';
const input = await until('the plugins card', () => byId('plugin-file-input'), 30);
await until('the plugin list', () => !byId('plugins-section').textContent.includes('...'), 30);
const transfer = new DataTransfer();
transfer.items.add(new File([new Uint8Array(ZIP)], 'hello.zip', { type: 'application/zip' }));
input.files = transfer.files;
input.dispatchEvent(new Event('change'));
const rowPart = (selector) => document.querySelector(`.plugin-row[data-plugin-id="hello"] ${selector}`);
const r = { who: (await until('the plugin row', () => rowPart('.plugin-who'), 30)).textContent };
const switchOn = async () => {
  rowPart('.plugin-toggle').click();
  (await until('the confirmation', () => document.querySelector('.confirm-overlay .confirm-ok'), 10)).click();
  return until('the plugin panel', () => byId('hello-plugin-panel'), 30);
};
const switchOff = async () => {
  rowPart('.plugin-toggle').click();
  await until('the panel to go', () => !byId('hello-plugin-panel'), 10);
};
const panel = await switchOn();
r.greeting = panel.textContent;
r.position = getComputedStyle(panel).position; // its style sheet applies
const entry = await fetch('/api/plugins/hello/assets/frontend/index.js');
r.entryType = entry.headers.get('content-type');

rowPart('.plugin-settings-btn').click();
const field = await until('the settings dialog', () => document.querySelector('[name="plugin-greeting_name"]'), 10);
field.value = 'Host';
document.querySelector('.plugin-settings-save').click();
await until('the dialog to close', () => !document.querySelector('.plugin-settings-overlay'), 10);
await switchOff();
r.linksAfter = document.querySelectorAll('link[data-plugin]').length;
r.configured = (await switchOn()).textContent;
await switchOff();

rowPart('.plugin-remove-btn').click();
(await until('the confirmation', () => document.querySelector('.confirm-overlay .confirm-ok'), 10)).click();
await until('the empty list', () => !document.querySelector('.plugin-row'), 10);
r.listed = (await (await fetch('/api/plugins')).json()).length;
return JSON.stringify(r);
)JS";

TEST_F(WindowedHost, TheExamplePluginIsInstalledEnabledConfiguredAndRemovedInTheWindow) {
    const fs::path zip = tree() / "hello.zip";
    // Packs the example plugin's source directory into a zip inside the tree, using Python's
    // zipfile command line.
    ASSERT_EQ(std::system(("cd '" + std::string(EXAMPLE_PLUGIN_PATH) +
                           "' && python3 -m zipfile -c '" + zip.string() + "' .")
                              .c_str()),
              0);
    // Bytes are read as unsigned char and stored as ints, so json(bytes).dump() writes numbers
    // from 0 to 255 that the script feeds to a Uint8Array. For example, byte 0xFF becomes 255
    // rather than -1.
    std::vector<int> bytes;
    for (unsigned char byte : read_file(zip))
        bytes.push_back(byte);
    HostRun run;
    run_whole_application(
        {{"HARNESS_CLOSE_WHEN", "catalogue"},
         {"HARNESS_SCRIPT", write_script("const ZIP = " + json(bytes).dump() + ";\n" +
                                         page_wait_helpers + plugin_script)}},
        std::chrono::seconds(100), run);
    if (IsSkipped()) return;
    SCOPED_TRACE(dump(run));
    json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["who"], "Version 1.0.0 · by Orvanta Solution developers");
    // The trailing × is part of the panel's text content, so it appears in both greetings.
    EXPECT_EQ(r["greeting"], "Hello, world!×");
    EXPECT_EQ(r["position"], "fixed");
    EXPECT_EQ(r["entryType"], "text/javascript; charset=utf-8");
    // No plugin style sheet links remain after switching off, so the style was removed along with
    // the panel.
    EXPECT_EQ(r["linksAfter"], 0);
    EXPECT_EQ(r["configured"], "Hello, Host!×");
    EXPECT_EQ(r["listed"], 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

// The device tools of the samples in the host window. Helpers for their page scripts:
// `snapshot(element, name)` saves the window, `element` in view, as <snapshots>/name.png
// through the harness.
constexpr const char* tool_page_helpers = R"JS(
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const text = (id) => byId(id)?.textContent.trim() ?? null;
const setValue = (id, value) => {
  const field = byId(id);
  field.value = String(value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
};
const open = async (stepId) => {
  const header = await until(`step ${stepId}`, () => byId(`section-header-${stepId}`));
  if (!byId(`content-${stepId}`).classList.contains('expanded')) header.click();
  header.scrollIntoView({ block: 'start' });
};
const deploy = async (stepId) => {
  await open(stepId);
  byId(`deploy-btn-${stepId}`).click();
  const pill = byId(`status-${stepId}`);
  await until(`${stepId} to finish`, () => /\b(completed|failed)\b/.test(pill.className), 60);
  return text(`status-${stepId}`);
};
// Opens a sample's deploy page and runs its first step with `inputs` ({id: value}).
const startSample = async (solution, stepId, inputs = {}) => {
  location.hash = `#/deploy/${solution}`;
  await until('the start step', () => byId(`deploy-btn-${stepId}`), 30);
  for (const [id, value] of Object.entries(inputs)) setValue(`input-${stepId}-${id}`, value);
  return deploy(stepId);
};
// Scrolls `element` into the middle of the window, then has the window saved as name.png.
const snapshot = async (element, name) => {
  element.scrollIntoView({ block: 'center' });
  await pause(300);
  const title = document.title;
  document.title = `snapshot:${name}`;
  await until(`snapshot ${name}`, () => document.title === `saved:${name}`, 20);
  document.title = title;
};
// Pixels of a canvas near one of `colours` ([r, g, b]).
const pixelsNear = (canvas, colours) => {
  if (!canvas.width || !canvas.height) return 0;
  const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  let count = 0;
  for (let i = 0; i < data.length; i += 4)
    if (data[i + 3] > 0 && colours.some(([r, g, b]) => Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 24))
      count += 1;
  return count;
};
// A fingerprint of what an image element shows now (the page's own origin: readable).
const picture = (img) => {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 36;
  const ctx = canvas.getContext('2d');
  ctx.drawImage(img, 0, 0, 64, 36);
  return Array.from(ctx.getImageData(0, 0, 64, 36).data).join(',');
};
)JS";

// The live preview sample: the stand-in camera through the relay as an MJPEG picture, the
// published detections as boxes. Needs `CAMERA_PORT` and `BROKER_PORT` before it.
constexpr const char* live_preview_script = R"JS(
const r = {
  start: await startSample('live_preview_demo', 'start_demo', { camera_port: CAMERA_PORT, broker_port: BROKER_PORT }),
};
await open('live_preview');
setValue('preview-input-live_preview-rtsp_url', `rtsp://127.0.0.1:${CAMERA_PORT}/stream`);
setValue('preview-input-live_preview-mqtt_port', BROKER_PORT);
byId('preview-connect-btn').click();
const img = byId('preview-img');
r.pictureWidth = await until('the picture', () => img.naturalWidth, 30);
const first = picture(img);
await pause(1000);
r.moving = picture(img) !== first;
const mqtt = byId('preview-status-mqtt');
r.mqtt = await until('MQTT connected', () => mqtt.classList.contains('connected'), 20).catch(
  () => `${mqtt.className}: ${mqtt.textContent}`);
const palette = ['#8CC63F', '#FF6B6B', '#4ECDC4', '#FFE66D', '#95E1D3'].map((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)));
r.boxPixels = await until('boxes on the canvas', () => pixelsNear(byId('preview-canvas'), palette), 20).catch(() => 0);
await snapshot(byId('preview-img'), 'live-preview');
byId('preview-connect-btn').click();
r.stop = await deploy('stop_demo');
return JSON.stringify(r);
)JS";

// The serial device sample: the wizard's terminal on the simulated console, then the camera's
// frames with boxes.
constexpr const char* serial_tools_script = R"JS(
const r = { start: await startSample('serial_device_demo', 'start_devices') };
const choose = async (stepId, mode) => {
  await open(stepId);
  const select = byId(`serial-port-${stepId}`);
  const option = await until(`${mode} port`, () => {
    const found = [...select.options].find((o) => o.textContent.includes(`Serial device simulator (${mode})`));
    if (!found) byId(`refresh-ports-${stepId}`).click();
    return found;
  }, 15);
  select.value = option.value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
};
await choose('console_wizard', 'console');
const wizard = document.querySelector('.serial-wizard[data-device-id="console_wizard"]');
const role = (name) => wizard.querySelector(`[data-role="${name}"]`);
role('connect').click();
await until('the wizard connected', () => role('connect').dataset.connected === '1');
role('input').value = 'hello window';
role('input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
await until('the echo', () => role('terminal').textContent.includes('hello window'));
wizard.querySelector('[data-role="action-button"][data-action-id="version"]').click();
await until('the version', () => role('terminal').textContent.includes('serial-device-sim console 1.0'));
r.terminal = role('terminal').textContent.includes('hello window');
await snapshot(role('terminal'), 'serial-wizard');
role('connect').click();
await choose('camera_port', 'camera');
r.cameraPort = await deploy('camera_port');
await choose('database_port', 'facedb');
r.databasePort = await deploy('database_port');
await open('face_camera');
byId('sc-connect-btn').click();
r.boxPixels = await until('faces boxed', () => {
  const count = pixelsNear(byId('sc-canvas'), [[74, 222, 128], [250, 204, 21]]);
  return count > 50 && count;
}, 20);
await snapshot(byId('sc-canvas'), 'serial-camera');
byId('sc-connect-btn').click();
r.stop = await deploy('stop_devices');
return JSON.stringify(r);
)JS";

// The voice and model sample: the microphone (WebKit's mock device) transcribed by the speech
// service, and the HTTP console's answers. Needs `SPEECH_PORT` and `MODEL_PORT` before it.
constexpr const char* voice_tools_script = R"JS(
const r = {
  start: await startSample('voice_model_playground', 'start_services', { speech_port: SPEECH_PORT, model_port: MODEL_PORT }),
};
await open('try_voice');
const button = byId('asr-btn-try_voice');
button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
r.recording = await until('recording', () => button.classList.contains('recording'), 10).catch(
  (error) => `${error.message}: ${[...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ')}`);
await pause(2000);
button.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
r.transcript = await until('the transcript', () => text('asr-result-try_voice') && document.querySelector('#asr-result-try_voice .voice-demo-final')?.textContent, 15).catch((error) => `${error.message}: ${text('asr-result-try_voice')}`);
await snapshot(button, 'voice-demo');
await open('try_http');
byId('http-run-all-try_http').click();
await until('the endpoints', () => document.querySelectorAll('#http-debug-container-try_http .http-debug-result.success').length === 3, 20);
r.chat = byId('http-result-try_http-chat').querySelector('pre').textContent;
await snapshot(byId('http-result-try_http-chat'), 'http-console');
r.stop = await deploy('stop_services');
return JSON.stringify(r);
)JS";

// Where the device tool tests leave their window snapshots for people to look at.
fs::path snapshot_dir(const std::string& test) {
    // Clears what an earlier run left in this test's snapshot directory, so the files checked
    // afterwards come from this run.
    const fs::path dir = fs::path(SNAPSHOTS_PATH) / test;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A saved snapshot that shows a page (a PNG of the window's size).
void expect_snapshot(const fs::path& file) {
    // A PNG starts with an 8-byte signature, and its first chunk header puts the width at offset
    // 16 and the height at offset 20, both big-endian. That is why 24 bytes are read.
    std::ifstream in(file, std::ios::binary);
    std::string head(24, '\0');
    in.read(head.data(), 24);
    // Fewer than 24 bytes, including a missing file, leave the stream failed and stop the check.
    ASSERT_TRUE(in) << file << " missing";
    // Bytes 1 to 3 of the PNG signature are the letters "PNG".
    EXPECT_EQ(head.substr(1, 3), "PNG") << file;
    // Assembles four big-endian bytes. For example, 00 00 03 20 gives 800.
    auto number = [&](int at) {
        return (std::uint32_t(std::uint8_t(head[at])) << 24) |
               (std::uint32_t(std::uint8_t(head[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(head[at + 2])) << 8) | std::uint8_t(head[at + 3]);
    };
    EXPECT_GT(number(16), 400u) << file; // width
    EXPECT_GT(number(20), 300u) << file; // height
}

HostRun WindowedHost::run_tool_script(const std::string& test, const std::string& script,
                                      std::map<std::string, std::string> env, fs::path& snapshots) {
    // Passed back by reference because the caller needs the directory after the run to check the
    // saved files.
    snapshots = snapshot_dir(test);
    // These three keys are set after the caller's environment, so they replace any value the
    // caller gave for them.
    env["HARNESS_CLOSE_WHEN"] = "catalogue";
    env["HARNESS_SNAPSHOTS"] = snapshots.string();
    env["HARNESS_SCRIPT"] =
        write_script(std::string(page_wait_helpers) + tool_page_helpers + script);
    HostRun run;
    // 140 s covers starting the sample's services, the page waits of up to 60 s each, and the
    // shutdown.
    run_whole_application(env, std::chrono::seconds(140), run);
    return run;
}

TEST_F(WindowedHost, TheLivePreviewShowsAMovingPictureWithBoxes) {
    // Two free ports, asserted to be valid and different, because the relay and the broker each
    // need their own.
    const int camera = free_port(), broker = free_port();
    ASSERT_TRUE(camera > 0 && broker > 0 && camera != broker);
    fs::path snapshots;
    HostRun run = run_tool_script("live-preview",
                                  "const CAMERA_PORT = " + std::to_string(camera) +
                                      ", BROKER_PORT = " + std::to_string(broker) + ";\n" +
                                      live_preview_script,
                                  {}, snapshots);
    if (IsSkipped()) return;
    SCOPED_TRACE(dump(run));
    json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["start"], "Completed");
    // An MJPEG picture 640 pixels wide shows the stream decoding in the page's image element.
    // `moving` compares two fingerprints taken one second apart.
    EXPECT_EQ(r["pictureWidth"], 640); // the MJPEG picture plays in WebKit's <img>
    EXPECT_EQ(r["moving"], true);
    EXPECT_EQ(r["mqtt"], true); // the detections' WebSocket reaches quorvex from the window
    // Counts canvas pixels within a distance of 24 of the palette's box colours, so the boxes were
    // drawn.
    EXPECT_GT(r["boxPixels"].get<int>(), 0);
    EXPECT_EQ(r["stop"], "Completed");
    expect_snapshot(snapshots / "live-preview.png");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, TheSerialWizardAndSerialCameraWorkAgainstSimulatedDevices) {
#ifndef SERIAL_DEVICE_SIM_PATH
    GTEST_SKIP() << "the serial device simulator is not part of this build";
#else
    fs::path snapshots;
    HostRun run = run_tool_script("serial-tools", serial_tools_script,
                                  {{"QX_SERIAL_DEVICE_SIM", SERIAL_DEVICE_SIM_PATH}}, snapshots);
    if (IsSkipped()) return;
    SCOPED_TRACE(dump(run));
    json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["start"], "Completed");
    EXPECT_EQ(r["terminal"], true);
    EXPECT_EQ(r["cameraPort"], "Completed");
    EXPECT_EQ(r["databasePort"], "Completed");
    // The script only returns once it counts more than 50 box-coloured pixels; otherwise `until`
    // throws and no result object is produced.
    EXPECT_GT(r["boxPixels"].get<int>(), 50);
    EXPECT_EQ(r["stop"], "Completed");
    expect_snapshot(snapshots / "serial-wizard.png");
    expect_snapshot(snapshots / "serial-camera.png");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
#endif
}

TEST_F(WindowedHost, TheVoiceDemoHearsTheMicrophoneAndTheHttpConsoleAnswers) {
    // The sample's voice step names its speech service's port: the sample's own.
    const int speech = 8621, model = free_port();
    // Stops before the run if something already answers on 8621, since the sample's own service
    // could not start there.
    ASSERT_FALSE(port_answers(speech)) << "port 8621, the sample's speech port, is taken";
    ASSERT_TRUE(model > 0 && model != speech);
    fs::path snapshots;
    HostRun run =
        run_tool_script("voice-tools",
                        "const SPEECH_PORT = " + std::to_string(speech) +
                            ", MODEL_PORT = " + std::to_string(model) + ";\n" + voice_tools_script,
                        {{"HARNESS_MOCK_MEDIA", "1"}}, snapshots);
    if (IsSkipped()) return;
    SCOPED_TRACE(dump(run));
    json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["start"], "Completed");
    EXPECT_EQ(r["recording"], true); // the host let its own page use the microphone
    EXPECT_NE(r["transcript"].get<std::string>().find("heard "), std::string::npos);
    EXPECT_NE(r["chat"].get<std::string>().find("You said"), std::string::npos);
    EXPECT_EQ(r["stop"], "Completed");
    expect_snapshot(snapshots / "voice-demo.png");
    expect_snapshot(snapshots / "http-console.png");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

// A release source on loopback for the updater: minisign keys made with Debian's minisign, a
// metadata document offering version 9.9.9 with a signed package, and a stand-in `pkexec` on
// PATH that records the installer call, the mode of the package's directory and the package.
class LoopbackRelease {
public:
    explicit LoopbackRelease(const fs::path& dir) : m_dir(dir) {
        fs::create_directories(m_dir / "bin");
        for (const char* key : {"signing", "other"})
            shell("minisign -G -W -f -p " + key_path(key, ".pub") + " -s " + key_path(key, ".sec") +
                  " >/dev/null");
        const std::string record = (m_dir / "installer").string();
        std::ofstream(m_dir / "bin" / "pkexec")
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".args'\n"
            << "last=$(for a; do :; done; printf '%s' \"$a\")\n"
            << "stat -c %a \"$(dirname \"$last\")\" > '" << record << ".mode'\n"
            << "cp \"$last\" '" << record << ".deb'\n";
        fs::permissions(m_dir / "bin" / "pkexec", fs::perms::owner_all);
    }

    // Offers `package` signed with `key`, but serves `served` as the package's bytes.
    void offer(const std::string& package, const char* key, const std::string& served) {
        // Signs the bytes of `package` with the chosen key. Serving different bytes under `served`
        // is how the tampered case arises: the signature no longer matches what is downloaded.
        std::ofstream(m_dir / "to-sign", std::ios::binary) << package;
        shell("minisign -S -s " + key_path(key, ".sec") + " -m " + (m_dir / "to-sign").string() +
              " -t 'orvanta-solution 9.9.9' >/dev/null");
        // The platform key is "linux-" plus the machine name from uname, for example
        // "linux-x86_64", so the metadata always offers a build for the machine running the test.
        utsname system{};
        uname(&system);
        const json platform = {{"url", "/orvanta-solution_9.9.9.deb"},
                               {"signature", read_file(m_dir / "to-sign.minisig")}};
        // Both routes are served from the loopback release server. The package URL is a path,
        // resolved against the metadata's address.
        m_server.set("/latest.json",
                     {200, json{{"version", "9.9.9"},
                                {"notes", "Faster start.\n\nSigned-off-by: A <a@example.org>"},
                                {"pub_date", "2026-12-20T10:00:00Z"},
                                {"platforms", {{std::string("linux-") + system.machine, platform}}}}
                               .dump()});
        m_server.set("/orvanta-solution_9.9.9.deb", {200, served});
    }

    // The host finds the source, the trusted key and the stand-in installer through these.
    std::map<std::string, std::string> env() const {
        return {{"ORVANTA_UPDATE_METADATA_URL", m_server.url("/latest.json")},
                {"ORVANTA_UPDATE_PUBLIC_KEY", read_file(key_path("signing", ".pub"))},
                {"PATH", (m_dir / "bin").string() + ":" + std::getenv("PATH")}};
    }
    fs::path installer_record(const char* extension) const {
        return m_dir / ("installer" + std::string(extension));
    }

private:
    static void shell(const std::string& command) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Keys are stored as <name>.pub and <name>.sec inside the release directory.
    std::string key_path(const char* key, const char* extension) const {
        return (m_dir / (std::string(key) + extension)).string();
    }

    fs::path m_dir;
    orvanta::testing::ReleaseServer m_server;
};

// What the update dialog does on "Download & Install": check, stop the backend, download and
// install with progress events; on a failure it restarts the backend.
constexpr const char* update_script = R"JS(
const r = { events: [] };
r.check = await outcome(host.updater.check());
r.stopped = await outcome(host.invoke('stop_sidecar_for_update'));
r.healthWhileStopped = await fetch('/api/health').then((res) => res.status, () => 'down');
r.installed = await outcome(host.updater.downloadAndInstall((e) => r.events.push(e.event)));
if (r.installed.rejected) {
  r.restarted = await outcome(host.invoke('restart_sidecar'));
  r.port = await outcome(host.invoke('get_backend_port'));
}
return JSON.stringify(r);
)JS";

// Nothing of the download stays behind in the user's runtime directory.
std::vector<std::string> packages_under(const fs::path& dir) {
    // Searches the whole tree recursively for any file with the .deb extension.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().extension() == ".deb") found.push_back(entry.path().string());
    }
    return found;
}

TEST_F(WindowedHost, AnUpdateIsVerifiedHandedToTheInstallerAndTheAppRelaunches) {
    LoopbackRelease release(tree() / "release");
    // 256 KiB plus a tail, so the download is long enough to report progress between Started and
    // Finished.
    const std::string package = std::string(256 * 1024, 'p') + "the new release";
    release.offer(package, "signing", package);
    auto env = release.env();
    env["HARNESS_SCRIPT"] = write_script(update_script);
    // "Restart Now": the relaunch replaces the process, so its promise never settles.
    env["HARNESS_FINALLY"] =
        write_script("await host.invoke('restart_app'); return 'still here';", "finally.js");
    // A session bus (the last field) for the relaunch, as in the restart test.
    HostRun run = run_host({env, false, std::chrono::seconds(90), {}, FAKE_BACKEND_PATH, true});
    SCOPED_TRACE(dump(run));
    json r = script_result(run);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["check"]["resolved"]["version"], "9.9.9");
    EXPECT_EQ(r["stopped"]["resolved"], "Sidecar stopped");
    EXPECT_EQ(r["healthWhileStopped"], "down");
    EXPECT_TRUE(r["installed"].contains("resolved")) << r["installed"].dump();
    ASSERT_GE(r["events"].size(), 3u);
    EXPECT_EQ(r["events"].front(), "Started");
    EXPECT_EQ(r["events"][1], "Progress");
    EXPECT_EQ(r["events"].back(), "Finished");

    // The installer got exactly the verified file, from a private directory, by a fixed call.
    std::istringstream args(read_file(release.installer_record(".args")));
    std::vector<std::string> call;
    for (std::string arg; std::getline(args, arg);)
        call.push_back(arg);
    // Five lines: the installer, its three fixed options, and the path of the package.
    ASSERT_EQ(call.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 4),
              (std::vector<std::string>{"/usr/bin/apt-get", "install", "-y", "--no-remove"}));
    // The package handed over lies under the user's runtime directory, and its directory had mode
    // 700 when the installer ran.
    EXPECT_TRUE(call[4].starts_with((tree() / "runtime").string())) << call[4];
    EXPECT_EQ(read_file(release.installer_record(".mode")), "700\n");
    // The installer got exactly the bytes that were signed and served.
    EXPECT_EQ(read_file(release.installer_record(".deb")), package);
    // The downloaded package was removed from the runtime directory after installation.
    EXPECT_TRUE(packages_under(tree() / "runtime").empty());

    // Relaunched: a new instance with the same arguments started its own backend.
    EXPECT_TRUE(run.tagged("[finally]").empty());
    auto argvs = run.tagged("[argv]");
    ASSERT_EQ(argvs.size(), 2u);
    EXPECT_EQ(argvs[0], argvs[1]);
    // The relaunched instance starts after the script reported its result.
    EXPECT_GT(run.line_index("[generation] 1"), run.line_index("[script] ", true));
    EXPECT_NE(run.err.find("restart_app: cleaning up and restarting..."), std::string::npos);
    EXPECT_EQ(run.count_prefix("Starting quorvex sidecar on port "), 2);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.leftovers().empty());
}

TEST_F(WindowedHost, AnUpdateThatFailsVerificationInstallsNothingAndTheBackendReturnsOnItsPort) {
    const std::string package = std::string(64 * 1024, 'p') + "the new release";
    // Two ways verification must fail: the served bytes differ from the signed package by one
    // appended "!", or the package is signed with the untrusted key.
    const struct {
        const char* name;
        const char* key;
        std::string served;
    } cases[] = {{"tampered-package", "signing", package + "!"},
                 {"signed-with-another-key", "other", package}};
    for (const auto& fault : cases) {
        SCOPED_TRACE(fault.name);
        // Each case gets its own release directory, so one case's installer records cannot be seen
        // by the other. The shared tree is reused, and run_host overwrites its installed copies.
        LoopbackRelease release(tree() / fault.name);
        release.offer(package, fault.key, fault.served);
        auto env = release.env();
        env["HARNESS_SCRIPT"] = write_script(update_script);
        // The failure branch of the script restarts the backend, so the harness waits for the page
        // to reload before it reports.
        env["HARNESS_AWAIT_RELOAD"] = "1";
        HostRun run = run_host({env});
        SCOPED_TRACE(dump(run));
        json r = script_result(run);
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(r["check"]["resolved"]["version"], "9.9.9");
        EXPECT_EQ(r["stopped"]["resolved"], "Sidecar stopped");
        EXPECT_TRUE(r["installed"]["rejected"].get<std::string>().find(
                        "the update's signature is not valid") != std::string::npos)
            << r["installed"].dump();
        EXPECT_FALSE(fs::exists(release.installer_record(".args")));
        EXPECT_TRUE(packages_under(tree() / "runtime").empty());

        const int port = run.port();
        EXPECT_EQ(r["restarted"]["resolved"], "Sidecar restarted");
        EXPECT_EQ(r["port"]["resolved"], port);
        // Two starts on the original port: the launch and the restart after the failed update.
        EXPECT_EQ(run.count_prefix("Starting quorvex sidecar on port " + std::to_string(port)), 2);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.leftovers().empty());
    }
}

} // namespace
