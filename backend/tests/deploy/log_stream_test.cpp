// The deployment log stream under load and abuse, against a running quorvex: floods reach
// every client complete and in order whenever it connects, a client that reads nothing
// neither holds the others up nor grows the service, the WebSocket protocol details
// (ping, close handshake, bad frames), and no zombie is left by what steps leave behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/deployment_client.h"
#include "support/log_stream_client.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using qx::testing::ServiceProcess;
using qx::testing::write_text;

// A solution with a step printing $LINES numbered lines and one that leaves processes
// behind: a daemon (setsid), an orphan of a subshell, and a member of its group that the
// end of the step kills.
void write_catalogue(const fs::path& root) {
    const auto dir = root / "stream_demo";
    write_text(dir / "solution.yaml", R"(id: stream_demo
name: Stream demo
deployment:
  steps:
    - id: flood
      name: Flood
      type: script
      ui_traits: {auto_deploy: true}
      user_inputs:
        - {id: lines, name: Lines, default: "1000"}
        - {id: delay, name: Delay, default: "0"}
      script: {run: deploy/flood.sh, timeout: 120}
    - id: leave_behind
      name: Leave behind
      type: script
      ui_traits: {auto_deploy: true}
      script: {run: deploy/leave_behind.sh, timeout: 30}
    - id: start_daemon
      name: Start daemon
      type: script
      ui_traits: {auto_deploy: true}
      user_inputs:
        - {id: pid_file, name: Pid file}
      script: {run: deploy/start_daemon.sh, timeout: 30}
)");
    write_text(dir / "intro" / "description.md", "# Stream demo\n");
    write_text(dir / "deploy" / "guide.md",
               "# Stream demo\n\n### Step: Flood {#flood type=script}\n\nPrints.\n\n"
               "### Step: Leave behind {#leave_behind type=script}\n\nForks.\n");
    write_text(dir / "deploy" / "flood.sh",
               "#!/bin/sh\nsleep \"$DELAY\"\nseq -f 'line %07g xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' "
               "1 \"$LINES\"\n");
    write_text(dir / "deploy" / "leave_behind.sh", "#!/bin/sh\n"
                                                   "setsid sleep 1 </dev/null >/dev/null 2>&1 &\n"
                                                   "(sleep 0.2 </dev/null >/dev/null 2>&1 &)\n"
                                                   "sleep 30 </dev/null >/dev/null 2>&1 &\n"
                                                   "echo left three behind\n");
    write_text(dir / "deploy" / "start_daemon.sh",
               "#!/bin/sh\nsetsid sleep 60 </dev/null >/dev/null 2>&1 &\necho $! >\"$PID_FILE\"\n");
    fs::permissions(dir / "deploy" / "start_daemon.sh", fs::perms::owner_all);
    fs::permissions(dir / "deploy" / "flood.sh", fs::perms::owner_all);
    fs::permissions(dir / "deploy" / "leave_behind.sh", fs::perms::owner_all);
}

class LogStream : public testing::Test {
protected:
    static void SetUpTestSuite() {
        catalogue = new qx::testing::TempDir();
        write_catalogue(catalogue->path());
        qx::testing::ServiceOptions options;
        options.environment = {{"QX_SOLUTIONS_DIR", catalogue->path().string()}};
        service = new ServiceProcess(options);
    }
    static void TearDownTestSuite() {
        delete service;
        delete catalogue;
    }
    static std::string flood(int lines, int delay_seconds = 0) {
        return qx::testing::start_step(
            *service, "stream_demo", "flood", nullptr,
            {{"user_inputs",
              {{"lines", std::to_string(lines)}, {"delay", std::to_string(delay_seconds)}}}});
    }
    static inline qx::testing::TempDir* catalogue = nullptr;
    static inline ServiceProcess* service = nullptr;
};

// The numbers of the flood lines among the messages; checks they are 1..count, each once.
void expect_all_lines_in_order(const std::vector<json>& messages, int count,
                               const std::string& who) {
    int expected = 1;
    for (const auto& line : qx::testing::log_lines(messages)) {
        if (line.rfind("info: line ", 0) != 0) continue;
        int number = std::stoi(line.substr(11, 7));
        ASSERT_EQ(number, expected) << who << ": gap or duplicate";
        ++expected;
    }
    EXPECT_EQ(expected - 1, count) << who;
    EXPECT_EQ(qx::testing::final_status(messages), "completed") << who;
}

TEST_F(LogStream, FloodReachesEveryClientCompleteAndInOrder) {
    // Clients joining before, during and after the run all get the same stream; the one
    // after the end reads it back from the database.
    constexpr int kLines = 60000;
    auto id = flood(kLines, 1);
    qx::testing::LogStreamClient early(service->port(), "/ws/logs/" + id);
    std::vector<json> during;
    std::thread joiner([&] {
        std::this_thread::sleep_for(1100ms);
        during = qx::testing::follow(*service, id);
    });
    auto live = early.read_until_close(60s);
    joiner.join();
    EXPECT_EQ(early.close_code(), 1000);
    expect_all_lines_in_order(live, kLines, "early client");
    EXPECT_EQ(during, live);
    auto replay = qx::testing::follow(*service, id);
    EXPECT_EQ(replay, live);
}

TEST_F(LogStream, BatchedFramesCarryTheSameMessagesInOrder) {
    // A client joining before the flood and one joining while it runs ask for batches;
    // unpacked, both read exactly what a client of single messages reads.
    constexpr int kLines = 30000;
    auto id = flood(kLines, 1);
    std::vector<json> live_frames, during_frames;
    std::thread joiner([&] {
        std::this_thread::sleep_for(1100ms);
        qx::testing::LogStreamClient during(service->port(), "/ws/logs/" + id + "?batch=1");
        during_frames = during.read_until_close(60s);
    });
    qx::testing::LogStreamClient early(service->port(), "/ws/logs/" + id + "?batch=1");
    live_frames = early.read_until_close(60s);
    joiner.join();
    EXPECT_EQ(early.close_code(), 1000);

    auto unpack = [](const std::vector<json>& frames, std::size_t& batches) {
        std::vector<json> messages;
        for (const auto& frame : frames) {
            if (frame.value("type", "") != "batch") {
                messages.push_back(frame);
                continue;
            }
            ++batches;
            const auto& inner = frame.at("messages");
            EXPECT_GE(inner.size(), 2u);
            EXPECT_LE(inner.size(), 1000u);
            EXPECT_LE(frame.dump().size(), 64u * 1024 + 64);
            messages.insert(messages.end(), inner.begin(), inner.end());
        }
        return messages;
    };
    std::size_t live_batches = 0, during_batches = 0;
    auto live = unpack(live_frames, live_batches);
    auto during = unpack(during_frames, during_batches);
    expect_all_lines_in_order(live, kLines, "batched client");
    EXPECT_GT(live_batches, 0u);
    EXPECT_LT(live_frames.size(), live.size() / 10) << "lines ready together share frames";
    EXPECT_GT(during_batches, 0u);
    auto single = qx::testing::follow(*service, id);
    EXPECT_EQ(live, single);
    EXPECT_EQ(during, single);
}

// A client that completes the upgrade and then reads nothing, with a small receive buffer.
class StalledClient {
public:
    explicit StalledClient(std::uint16_t port, const std::string& path) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
        std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
        ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~StalledClient() { ::close(m_fd); }
    StalledClient(const StalledClient&) = delete;
    StalledClient& operator=(const StalledClient&) = delete;

private:
    int m_fd = -1;
};

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(LogStream, ClientsThatReadNothingNeitherHoldUpOthersNorGrowTheService) {
    // Eight clients stop reading; each would otherwise queue the whole flood (about 20 MB)
    // in the service. A reading client still gets everything at once, and the silent
    // ones catch up from the history without a gap when they read again.
    constexpr int kLines = 150000;
    const long before = resident_kib(service->pid());
    auto id = flood(kLines, 1);
    std::vector<std::unique_ptr<StalledClient>> stalled;
    for (int i = 0; i < 8; ++i)
        stalled.push_back(std::make_unique<StalledClient>(service->port(), "/ws/logs/" + id));
    qx::testing::LogStreamClient reader(service->port(), "/ws/logs/" + id);
    auto messages = reader.read_until_close(60s);
    expect_all_lines_in_order(messages, kLines, "reading client");
    const long grown_mib = (resident_kib(service->pid()) - before) / 1024;
    // The history itself is held once while clients are attached; eight full queues
    // would add well over 150 MB.
    EXPECT_LT(grown_mib, 100) << "service grew by " << grown_mib << " MiB";

    qx::testing::LogStreamClient late_reader(service->port(), "/ws/logs/" + id);
    stalled.clear(); // they go away: the channel is forgotten, later clients replay
    std::this_thread::sleep_for(200ms);
    expect_all_lines_in_order(late_reader.read_until_close(60s), kLines, "late client");
}

TEST_F(LogStream, SlowClientCatchesUpWithoutGap) {
    constexpr int kLines = 40000;
    auto id = flood(kLines);
    qx::testing::LogStreamClient slow(service->port(), "/ws/logs/" + id);
    std::vector<json> messages;
    // Reads a few messages at a time with pauses while the flood goes on.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 50; ++i)
            if (auto message = slow.next(5s)) messages.push_back(*message);
        std::this_thread::sleep_for(20ms);
    }
    for (auto& message : slow.read_until_close(60s))
        messages.push_back(std::move(message));
    std::erase_if(messages, [](const json& m) { return m.value("type", "") == "ping"; });
    expect_all_lines_in_order(messages, kLines, "slow client");
}

// Raw frames for the protocol cases.
class RawSocket {
public:
    explicit RawSocket(std::uint16_t port, const std::string& request) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
        send(request);
    }
    ~RawSocket() { ::close(m_fd); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    void send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the server closes the connection (or `limit` passes).
    std::string read_all(std::chrono::milliseconds limit) {
        std::string data;
        auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{m_fd, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, std::size_t(n));
        }
        return data;
    }

private:
    int m_fd = -1;
};

std::string upgrade_request(std::uint16_t port, const std::string& path, bool with_key = true) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           (with_key ? "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" : "") +
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// A masked client frame (mask 0x01020304).
std::string client_frame(std::uint8_t opcode, const std::string& payload, bool masked = true) {
    std::string frame;
    frame += char(0x80 | opcode);
    frame += char((masked ? 0x80 : 0) | payload.size());
    const char mask[4] = {1, 2, 3, 4};
    if (masked) frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += masked ? char(payload[i] ^ mask[i % 4]) : payload[i];
    return frame;
}

// An unmasked server frame as it appears on the wire.
std::string server_frame(std::uint8_t opcode, const std::string& payload) {
    return std::string(1, char(0x80 | opcode)) + char(payload.size()) + payload;
}

TEST_F(LogStream, SpeaksTheWebSocketProtocol) {
    // A deployment that waits, so the stream stays open while we talk to it.
    auto id = flood(1, 6);
    const auto path = "/ws/logs/" + id;
    const std::string close_1000("\x03\xe8", 2);
    struct Case {
        const char* name;
        std::string sent;
        std::string expected; // bytes that must appear in the answer after the handshake
    };
    const std::vector<Case> cases = {
        {"ping is answered with its payload", client_frame(0x9, "are you there"),
         server_frame(0xA, "are you there")},
        {"client close is echoed", client_frame(0x8, close_1000), server_frame(0x8, close_1000)},
        {"unmasked frame is a protocol error", client_frame(0x1, "hi", false),
         server_frame(0x8, std::string("\x03\xea", 2) + "Protocol error")},
    };
    for (const auto& c : cases) {
        RawSocket socket(service->port(), upgrade_request(service->port(), path));
        std::this_thread::sleep_for(100ms);
        socket.send(c.sent);
        auto answer = socket.read_all(c.name == cases[0].name ? 1500ms : 5000ms);
        EXPECT_NE(answer.find("HTTP/1.1 101"), std::string::npos) << c.name;
        EXPECT_NE(answer.find(c.expected), std::string::npos) << c.name;
    }
    RawSocket no_key(service->port(), upgrade_request(service->port(), path, false));
    auto refused = no_key.read_all(2s);
    EXPECT_NE(refused.find("HTTP/1.1 400"), std::string::npos) << refused;
    EXPECT_NE(refused.find("\"detail\""), std::string::npos) << refused;
    qx::testing::follow(*service, id);
}

struct ChildProcess {
    pid_t pid;
    char state;
};

// The children of a process (of all its threads) and their states.
std::vector<ChildProcess> children_of(pid_t parent) {
    std::vector<ChildProcess> children;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            auto close = line.rfind(')');
            children.push_back({child, close + 2 < line.size() ? line[close + 2] : '?'});
        }
    }
    return children;
}

TEST_F(LogStream, WhatStepsLeaveBehindIsReapedPromptly) {
    auto id = qx::testing::start_step(*service, "stream_demo", "leave_behind");
    auto messages = qx::testing::follow(*service, id);
    ASSERT_EQ(qx::testing::final_status(messages), "completed");
    // Nothing the step left behind may stay a zombie of the service.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<ChildProcess> left;
    do {
        std::this_thread::sleep_for(200ms);
        left = children_of(service->pid());
    } while (!left.empty() && std::chrono::steady_clock::now() < deadline);
    for (const auto& child : left)
        ADD_FAILURE() << "child " << child.pid << " of quorvex left in state " << child.state;
}

// A deployed daemon is the point of its deployment: stopping the service (closing the
// application) must leave it running.
TEST(DeployedDaemons, OutliveTheService) {
    qx::testing::TempDir catalogue;
    write_catalogue(catalogue.path());
    const auto pid_file = catalogue.path() / "daemon.pid";
    qx::testing::ServiceOptions options;
    options.environment = {{"QX_SOLUTIONS_DIR", catalogue.path().string()}};
    pid_t daemon = -1;
    {
        ServiceProcess service(options);
        auto id = qx::testing::start_step(service, "stream_demo", "start_daemon", nullptr,
                                          {{"user_inputs", {{"pid_file", pid_file.string()}}}});
        ASSERT_EQ(qx::testing::final_status(qx::testing::follow(service, id)), "completed");
        daemon = std::stoi(qx::testing::read_text(pid_file));
        ASSERT_TRUE(service.terminate(10s));
    }
    const bool alive = ::kill(daemon, 0) == 0;
    ::kill(daemon, SIGKILL);
    EXPECT_TRUE(alive) << "the daemon " << daemon << " was ended with the service";
}

} // namespace
