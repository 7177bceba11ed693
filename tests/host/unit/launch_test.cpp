#include "supervisor/bundle.h"
#include "supervisor/launch.h"
#include "supervisor/output_forwarding.h"
#include "supervisor/port.h"
#include "supervisor/shutdown.h"
#include "test_support.h"

#include "supervisor/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace orvanta::testing {
namespace {

// Builds the exact script the launch sends to update the splash status element; expectations
// compare scripts as whole strings, so the quoting must match character for character.
std::string status_script(const std::string& text) {
    return "document.getElementById('splash-status').textContent='" + text + "'";
}

// An installed tree whose packaged backend is the stand-in, started through start_backend.
class StartTest : public SupervisorTest {
protected:
    void SetUp() override {
        SupervisorTest::SetUp();
        fs::path bin = root.path() / "bin";
        fs::create_directories(bin);
        fs::copy_file(fake_sidecar_path(), bin / "quorvex");
        fs::create_directories(root.path() / "lib" / "binaries" / "_internal" / "lib");
        fs::create_directories(root.path() / "lib" / "_up_" / "solutions");
        app.executable = bin / "orvanta-solution";
        app.resources = root.path() / "lib";
        app.app_data = root.path() / "data";
        // The stand-in takes a name of its own, so no sweep elsewhere mistakes it for a backend.
        ::setenv("FAKE_PROCESS_NAME", unique_process_name().c_str(), 1);
        ::setenv("FAKE_INVALID_UTF8", "1", 1);
        ::setenv("ORVANTA_EDITOR_ENABLED", "1", 1);
        // The test picks the port itself and hands it to the launch, so expected log lines and
        // URLs can embed it; value() presumes a free port was found.
        port = find_free_port().value();
    }
    void TearDown() override { stop_backend(); }

    // Records are matched with their level prefix, such as "info: " or "warning: ".
    bool logged(const std::string& record) { return log.contains(record); }

    TempDir root;
    FakeApp app;
    std::uint16_t port = 0;
};

TEST_F(StartTest, StartsTheExtractedCopyAndNavigatesOnceHealthy) {
    ::setenv("FAKE_HEALTHY_AT", "7", 1);
    backend_state().api_enabled = true;

    run_startup_task(app, port);

    const std::string p = std::to_string(port);
    const fs::path data = root.path() / "data";
    EXPECT_EQ(lines.snapshot(), std::vector<std::string>{"Starting quorvex sidecar on port " + p});
    // The launch runs the copy extracted under app_data/sidecar, not bin/quorvex in place.
    EXPECT_TRUE(logged("info: Using extracted sidecar at: " + quoted(data / "sidecar/quorvex")));
    EXPECT_TRUE(logged("warning: Bundled frontend dist not found at " +
                       quoted(root.path() / "lib/_up_/frontend/dist") +
                       "; sidecar will fall back to its own probes"));
    EXPECT_TRUE(logged("info: [sidecar] args: --port " + p + " --host 0.0.0.0 --api-enabled"));
    EXPECT_TRUE(logged("info: [sidecar] env QX_SOLUTIONS_DIR=" +
                       (root.path() / "lib/_up_/solutions").string()));
    EXPECT_TRUE(logged("info: [sidecar] env QX_SOLUTIONS_UPDATES_DIR=" +
                       (data / "solutions_updates").string()));
    // The updates directory is created by the launch, not by the fixture.
    EXPECT_TRUE(fs::is_directory(data / "solutions_updates"));
    EXPECT_TRUE(logged("info: [sidecar] env QX_EDITOR_ENABLED=1"));
    // Unset because the fixture creates no frontend/dist, matching the warning checked above.
    EXPECT_TRUE(logged("info: [sidecar] env QX_FRONTEND_DIR=(unset)"));
    // Six 503 answers, then ready: the first probe waited for the port instead of being
    // refused before the stand-in listened.
    EXPECT_TRUE(logged("info: Backend is ready (attempt 7)"));
    EXPECT_TRUE(logged("info: Sidecar ready on port " + p));
    EXPECT_TRUE(logged("info: Navigating to backend: http://127.0.0.1:" + p));
    // Exactly two status updates, in this order, and no failure scripts.
    EXPECT_EQ(app.scripts.snapshot(),
              (std::vector<std::string>{status_script("Starting backend..."),
                                        status_script("Loading...")}));
    EXPECT_EQ(app.navigations.snapshot(), std::vector<std::string>{"http://127.0.0.1:" + p});
    EXPECT_TRUE(backend_state().running);

    // Output: standard error at warning level without the "\r"; a line that is not UTF-8
    // is dropped and the next one still arrives.
    EXPECT_TRUE(log.wait_for("info: [sidecar] after-invalid"));
    EXPECT_TRUE(logged("warning: [sidecar] to-stderr"));
    // No record may contain the invalid line's text, so it was dropped entirely while
    // "after-invalid" still got through.
    for (const auto& record : log.snapshot())
        EXPECT_EQ(record.find("bad "), std::string::npos);
}

// backend_state().port is set by hand because start_backend is called directly here; restart
// reuses it. The single navigation comes from the restart, so start_backend on its own does not
// navigate.
TEST_F(StartTest, RestartStopsStartsOnTheSamePortAndNavigatesAgain) {
    ::setenv("FAKE_HEALTHY_AT", "1", 1);
    backend_state().port = port;
    ASSERT_TRUE(start_backend(app, port).ok());
    Pid first = backend_state().pid;

    Result<std::string> restarted = restart_sidecar(app);

    ASSERT_TRUE(restarted.ok()) << restarted.error();
    EXPECT_EQ(restarted.value(), "Sidecar restarted");
    EXPECT_TRUE(logged("info: Restarting sidecar..."));
    EXPECT_NE(backend_state().pid, first);
    EXPECT_FALSE(is_alive(first));
    EXPECT_TRUE(probe_health(port));
    EXPECT_EQ(app.navigations.snapshot(),
              std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port)});
    // Only the second start is new work: the bundle was already extracted.
    EXPECT_TRUE(logged("info: Sidecar already extracted at " +
                       quoted(root.path() / "data/sidecar") + " (version matches)"));
}

// A socket that listens but never calls accept: connections complete in the kernel backlog and no
// HTTP reply ever comes, so probe_health must give up within its 300 ms budget. Closing the socket
// afterwards makes connecting fail.
TEST_F(StartTest, AProbeOfABackendThatAcceptsButNeverAnswersGivesUp) {
    // The kernel accepts connections on a listening socket; nobody ever answers them.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    EXPECT_TRUE(accepts_connection(port, 200ms));
    EXPECT_FALSE(probe_health(port, 300ms)); // returns instead of waiting for ever
    listener.reset();
    EXPECT_FALSE(accepts_connection(port, 200ms));
}

// Live stand-ins started by these tests (they carry this test process's unique name).
std::vector<Pid> live_stand_ins() {
    ToolOutcome found = run_tool({"pgrep", "-x", unique_process_name()});
    return parse_pids(found.output);
}

TEST_F(StartTest, TwoRestartsAtOnceLeaveExactlyOneTrackedBackend) {
    ::setenv("FAKE_HEALTHY_AT", "1", 1);
    backend_state().port = port;
    ASSERT_TRUE(start_backend(app, port).ok());
    const Pid first = backend_state().pid;

    // Written only by the thread and read only after join.
    std::optional<Result<std::string>> other;
    std::thread second([&] { other = restart_sidecar(app); });
    Result<std::string> restarted = restart_sidecar(app);
    second.join();

    ASSERT_TRUE(restarted.ok()) << restarted.error();
    ASSERT_TRUE(other && other->ok()) << (other ? other->error() : "no result");
    EXPECT_EQ(other->value(), "Sidecar restarted");
    EXPECT_FALSE(is_alive(first));
    EXPECT_EQ(live_stand_ins(), std::vector<Pid>{backend_state().pid});
    EXPECT_TRUE(backend_state().running);
    EXPECT_TRUE(probe_health(port));
}

// FAKE_HEALTHY_AT=100000 keeps every probe at 503, so start_backend stays in its health wait.
// Waiting for the spawn record ensures stop_backend arrives after the child exists; the start must
// then report cancellation and leave no process and pid 0.
TEST_F(StartTest, AStopDuringTheHealthWaitEndsTheStartAndLeavesNoBackend) {
    ::setenv("FAKE_HEALTHY_AT", "100000", 1);
    std::optional<Status> started;
    std::thread starting([&] { started = start_backend(app, port); });
    ASSERT_TRUE(log.wait_for([](const std::string& record) {
        return record.starts_with("info: Sidecar spawned with PID: ");
    }));

    stop_backend();
    starting.join();

    ASSERT_TRUE(started && !started->ok());
    EXPECT_EQ(started->error(), "Backend start was cancelled");
    EXPECT_TRUE(live_stand_ins().empty());
    EXPECT_EQ(backend_state().pid, 0u);
    EXPECT_FALSE(backend_state().running);
}

// The shutting_down flag refuses the start before anything is spawned or printed.
TEST_F(StartTest, NoStartOnceTheShutdownHasBegun) {
    backend_state().shutting_down = true;
    Status started = start_backend(app, port);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "the application is shutting down");
    EXPECT_TRUE(lines.snapshot().empty());
    EXPECT_TRUE(live_stand_ins().empty());
}

// running=true makes the start a no-op with a single log record; the flag is put back so nothing
// later sees a backend that was never started.
TEST_F(StartTest, StartWhileRunningDoesNothing) {
    backend_state().running = true;
    EXPECT_TRUE(start_backend(app, port).ok());
    EXPECT_TRUE(lines.snapshot().empty());
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"info: Sidecar already started"});
    backend_state().running = false;
}

// Clearing resources makes the start fail before any spawn; run_startup_task then removes the
// spinner, shows the failure status and hint, and never navigates.
TEST_F(StartTest, FailedStartShowsTheFailureSplash) {
    app.resources.reset();

    run_startup_task(app, port);

    EXPECT_TRUE(logged("error: Failed to start sidecar: Failed to get resource directory"));
    EXPECT_EQ(app.scripts.snapshot(),
              (std::vector<std::string>{
                  "document.getElementById('splash-spinner')?.remove()",
                  status_script("Failed to start backend."),
                  "document.getElementById('splash-hint').textContent='Please close and reopen "
                  "the app to try again.'"}));
    EXPECT_TRUE(app.navigations.snapshot().empty());
    EXPECT_EQ(backend_state().pid, 0u);
}

// The development launch through the application's sidecar facility, played by a small
// implementation over the stand-in: output lines and termination arrive as events.
class DevelopmentApp : public FakeApp {
public:
    // The event thread ends only after the child's output closes and waitpid returns, so the child
    // must be stopped first, which TearDown's stop_backend does.
    ~DevelopmentApp() override {
        if (m_events.joinable()) m_events.join();
    }

    std::string requested_name;
    std::vector<std::string> requested_arguments;
    EnvList requested_environment;
    std::string spawn_error; // when set, spawning fails with it ("" = no command possible)
    // When set, spawn_sidecar records the request and returns nullptr with error set to
    // spawn_error.
    bool fail = false;

    std::unique_ptr<SidecarChild> spawn_sidecar(const std::string& name,
                                                const std::vector<std::string>& arguments,
                                                const EnvList& environment,
                                                std::function<void(SidecarEvent)> on_event,
                                                std::string& error) override {
        requested_name = name;
        requested_arguments = arguments;
        requested_environment = environment;
        if (fail) {
            error = spawn_error;
            return nullptr;
        }
        Result<PipedChild> spawned = spawn_piped(fake_sidecar_path(), arguments, environment);
        if (!spawned) throw std::runtime_error(spawned.error());
        // Shared so the event thread keeps the pipe and pid after spawn_sidecar returns.
        auto child = std::make_shared<PipedChild>(std::move(spawned.value()));
        // Reads standard output until end of file, emits each complete line as an event, then
        // reaps the child and reports termination.
        m_events = std::thread([child, on_event] {
            LineSplitter splitter;
            auto emit = [&](std::string_view line) {
                on_event({SidecarEvent::Kind::stdout_line, std::string(line)});
            };
            char buffer[1024];
            for (ssize_t count;
                 (count = ::read(child->stdout_fd.get(), buffer, sizeof buffer)) > 0;)
                splitter.feed(std::string_view(buffer, static_cast<std::size_t>(count)), emit);
            int status = 0;
            ::waitpid(child->pid, &status, 0);
            on_event({SidecarEvent::Kind::terminated,
                      "code: None, signal: " + std::to_string(WTERMSIG(status))});
        });
        // The handle holds only the pid; kill sends SIGKILL, and reaping stays with the event
        // thread's waitpid.
        return std::make_unique<Child>(child->pid);
    }

private:
    class Child : public SidecarChild {
    public:
        explicit Child(pid_t pid) : m_pid(pid) {}
        unsigned pid() const override { return static_cast<unsigned>(m_pid); }
        void kill() override { ::kill(m_pid, SIGKILL); }

    private:
        pid_t m_pid;
    };
    std::thread m_events;
};

class DevelopmentLaunchTest : public SupervisorTest {
protected:
    // ORVANTA_EDITOR_ENABLED is removed so the launch passes QX_EDITOR_ENABLED=0, and
    // FAKE_HEALTHY_AT=1 makes the first probe healthy.
    void SetUp() override {
        SupervisorTest::SetUp();
        app.executable = root.path() / "bin" / "orvanta-solution";
        app.resources = root.path() / "bin"; // no binaries/_internal: a development build
        app.app_data = root.path() / "data";
        ::setenv("FAKE_PROCESS_NAME", unique_process_name().c_str(), 1);
        ::setenv("FAKE_HEALTHY_AT", "1", 1);
        ::unsetenv("ORVANTA_EDITOR_ENABLED");
        port = find_free_port().value();
    }
    // Stops the child before the fake application joins its event thread.
    void TearDown() override { stop_backend(); }

    TempDir root;
    DevelopmentApp app;
    std::uint16_t port = 0;
};

TEST_F(DevelopmentLaunchTest, RunsTheBundledCommandAndStopsItThroughItsHandle) {
    ASSERT_TRUE(start_backend(app, port).ok());

    EXPECT_EQ(app.requested_name, "quorvex");
    EXPECT_EQ(app.requested_arguments,
              (std::vector<std::string>{"--port", std::to_string(port), "--host", "127.0.0.1"}));
    EXPECT_EQ(
        app.requested_environment,
        (EnvList{{"QX_SOLUTIONS_UPDATES_DIR", (root.path() / "data/solutions_updates").string()},
                 {"QX_EDITOR_ENABLED", "0"}}));
    EXPECT_TRUE(log.wait_for("info: [sidecar] ready"));
    Pid pid = backend_state().pid;
    EXPECT_TRUE(log.contains("info: Sidecar spawned with PID: " + std::to_string(pid)));

    stop_backend();

    EXPECT_TRUE(lines.contains("Using the sidecar child handle for shutdown"));
    EXPECT_TRUE(log.wait_for([](const std::string& record) {
        return record.starts_with("info: Sidecar terminated with status: ");
    }));
    EXPECT_FALSE(is_alive(pid));
    EXPECT_EQ(backend_state().take_child_handle(), nullptr);
    EXPECT_FALSE(backend_state().running);
}

// An empty spawn error becomes the generic message, and a non-empty one is passed through
// unchanged; after each failure, running is false and the pid is 0.
TEST_F(DevelopmentLaunchTest, SpawnFailuresBecomeTheStartError) {
    app.fail = true;
    const std::pair<std::string, std::string> cases[] = {
        {"", "Failed to create sidecar command"},
        {"No such file or directory", "No such file or directory"},
    };
    for (const auto& [spawn_error, expected] : cases) {
        app.spawn_error = spawn_error;
        Status started = start_backend(app, port);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), expected);
        EXPECT_FALSE(backend_state().running);
        EXPECT_EQ(backend_state().pid, 0u);
    }
}

// Lines join across chunks; a carriage return right before a newline is dropped but an inner one
// is kept; finish emits a trailing unterminated line ("last") and nothing for an empty remainder.
// For example, {"", "\n\n"} yields exactly two empty lines.
TEST(LineSplitter, SplitsOnNewlinesAcrossChunksAndDropsCarriageReturns) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"one\ntwo\n"}, {"one", "two"}},
        {{"par", "tial\nlast"}, {"partial", "last"}},
        {{"crlf\r\n", "\r\n"}, {"crlf", ""}},
        {{"inner\rcr\n"}, {"inner\rcr"}},
        {{"", "\n\n"}, {"", ""}},
    };
    for (const auto& [chunks, expected] : cases) {
        std::vector<std::string> lines;
        auto collect = [&](std::string_view line) { lines.emplace_back(line); };
        LineSplitter splitter;
        for (const auto& chunk : chunks)
            splitter.feed(chunk, collect);
        splitter.finish(collect);
        EXPECT_EQ(lines, expected) << ::testing::PrintToString(chunks);
    }
}

} // namespace
} // namespace orvanta::testing
