// Shared fixtures of the supervisor tests: captured lifecycle lines and log records, temporary
// directories, a fake application handle and stand-in backend processes.
#pragma once

#include "app_handle.h"
#include "supervisor/backend_records.h"
#include "supervisor/backend_state.h"
#include "supervisor/console.h"
#include "supervisor/process_tools.h"
#include "supervisor/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::testing {

using namespace std::chrono_literals;

// Collects strings and lets a test wait until one shows up.
class TextCollector {
public:
    void add(std::string text) {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(std::move(text));
        m_changed.notify_all();
    }
    std::vector<std::string> snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    bool contains(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        return std::find(m_texts.begin(), m_texts.end(), text) != m_texts.end();
    }
    bool wait_for(const std::function<bool(const std::string&)>& match,
                  std::chrono::milliseconds timeout = 10s) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, timeout, [&] { return std::any_of(m_texts.begin(), m_texts.end(), match); });
    }
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
        return wait_for([&](const std::string& t) { return t == text; }, timeout);
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_texts;
};

// Standard-output lines of the supervisor, for the life of the object.
class CapturedLines : public TextCollector {
public:
    CapturedLines() {
        replace_line_sink([this](const std::string& line) { add(line); });
    }
    ~CapturedLines() { replace_line_sink({}); }
};

// Log records as "level: message", all levels, for the life of the object.
class CapturedLog : public TextCollector {
public:
    CapturedLog() {
        auto logger =
            std::make_shared<spdlog::logger>("orvanta_solution", std::make_shared<Sink>(*this));
        logger->set_level(spdlog::level::trace);
        m_previous = spdlog::default_logger();
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(m_previous); }

    // Returns the messages of one level.
    std::vector<std::string> at(spdlog::level::level_enum level) const {
        std::string prefix = std::string(spdlog::level::to_string_view(level).data()) + ": ";
        std::vector<std::string> messages;
        for (const auto& record : snapshot()) {
            if (record.starts_with(prefix)) messages.push_back(record.substr(prefix.size()));
        }
        return messages;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        explicit Sink(CapturedLog& owner) : m_owner(owner) {}

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            m_owner.add(std::string(spdlog::level::to_string_view(message.level).data()) + ": " +
                        std::string(message.payload.data(), message.payload.size()));
        }
        void flush_() override {}

    private:
        CapturedLog& m_owner;
    };
    std::shared_ptr<spdlog::logger> m_previous;
};

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-test-XXXXXX");
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Directories as set up by the test; window calls recorded.
class FakeApp : public AppHandle {
public:
    std::optional<std::filesystem::path> resources;
    std::optional<std::filesystem::path> app_data;
    std::optional<std::filesystem::path> executable;
    bool window_open = true;
    TextCollector scripts;
    TextCollector navigations;

    std::optional<std::filesystem::path> resource_dir() const override { return resources; }
    std::optional<std::filesystem::path> app_data_dir() const override { return app_data; }
    std::optional<std::filesystem::path> executable_path() const override { return executable; }
    bool window_exists(const std::string& label) const override {
        return window_open && label == "main";
    }
    void eval(const std::string& label, std::string script) override {
        if (label == "main") scripts.add(std::move(script));
    }
    void navigate(const std::string& label, std::string url) override {
        if (label == "main") navigations.add(std::move(url));
    }
    std::unique_ptr<SidecarChild> spawn_sidecar(const std::string&, const std::vector<std::string>&,
                                                const EnvList&, std::function<void(SidecarEvent)>,
                                                std::string& error) override {
        error = "development launch is not available in this test";
        return nullptr;
    }
};

inline std::filesystem::path fake_sidecar_path() {
    return FAKE_SIDECAR_PATH;
}

// A name no real backend has, unique per test process; sweeps are pointed at it.
inline std::string unique_process_name() {
    return "qvt" + std::to_string(::getpid());
}

// A stand-in process started and reaped by the test itself (not recorded in BackendState).
// Killed on destruction if still running.
class StandInProcess {
public:
    explicit StandInProcess(std::vector<std::string> arguments) {
        Result<PipedChild> spawned = spawn_piped(fake_sidecar_path(), arguments, {});
        if (!spawned) throw std::runtime_error(spawned.error());
        m_child = std::move(spawned.value());
        m_pid = m_child.pid;
        wait_until_ready();
        m_reaper = std::thread([this] {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            std::lock_guard lock(m_mutex);
            m_status = status;
            m_exited = true;
            m_changed.notify_all();
        });
    }
    ~StandInProcess() {
        if (!exited()) ::kill(m_pid, SIGKILL);
        m_reaper.join();
    }
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    Pid pid() const { return static_cast<Pid>(m_pid); }
    bool exited() const {
        std::lock_guard lock(m_mutex);
        return m_exited;
    }
    // The exit status once it has ended within the timeout.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return m_exited; })) return std::nullopt;
        return m_status;
    }

private:
    void wait_until_ready() {
        std::string output;
        char buffer[256];
        while (output.find("ready\n") == std::string::npos) {
            ssize_t count = ::read(m_child.stdout_fd.get(), buffer, sizeof buffer);
            if (count <= 0) break;
            output.append(buffer, static_cast<std::size_t>(count));
        }
    }

    PipedChild m_child; // keeps the output pipes open, so the process never gets SIGPIPE
    pid_t m_pid = 0;
    std::thread m_reaper;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_exited = false;
    int m_status = 0;
};

// Fresh supervisor state, captured output and sweeps limited to this test's records.
class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        BackendState& state = backend_state();
        state.pid = 0;
        state.running = false;
        state.api_enabled = false;
        state.take_child_handle();
        state.shutting_down = false;
        set_backend_records_dir(records.path());
    }

    TempDir records; // where started backends are recorded, this test's own
    CapturedLines lines;
    CapturedLog log;
};

} // namespace orvanta::testing
