// The MQTT relay over the service's WebSocket against a real mosquitto on loopback: a
// subscription relays messages as the page expects them, and every way the broker side
// can fail is reported as an error message instead of a silent socket.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/log_stream_client.h"
#include "support/service_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using qx::testing::LogStreamClient;
using qx::testing::ServiceProcess;

// A mosquitto on a free loopback port; with `password_file`, only its users get in.
class Broker {
public:
    explicit Broker(const std::string& extra_config = "") : port(qx::testing::free_port()) {
        auto config = dir.path() / "mosquitto.conf";
        std::ofstream(config) << "listener " << port << " 127.0.0.1\n"
                              << (extra_config.empty() ? "allow_anonymous true\n" : extra_config);
        std::vector<std::string> args = {"mosquitto", "-c", config.string()};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "mosquitto", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start mosquitto");
        for (int i = 0; i < 100 && !publish("probe", "x"); ++i)
            std::this_thread::sleep_for(50ms);
    }
    ~Broker() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    bool publish(const std::string& topic, const std::string& message) const {
        std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) + " -t '" +
                              topic + "' -m '" + message + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    qx::testing::TempDir dir;
    std::uint16_t port;
    pid_t pid = -1;
};

nlohmann::json connect_request(long port, const std::string& topic = "cam/results") {
    return {{"action", "connect"}, {"broker", "127.0.0.1"}, {"port", port}, {"topic", topic}};
}

// Messages until one of `type` arrives (or none within the time).
std::optional<nlohmann::json> next_of(LogStreamClient& client, const std::string& type,
                                      std::chrono::milliseconds limit = 12s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = client.next(500ms);
        if (message && (*message)["type"] == type) return message;
        if (client.closed()) break;
    }
    return std::nullopt;
}

TEST(MqttRelay, RelaysJsonAndTextPayloadsOfTheSubscribedTopic) {
    Broker broker;
    ServiceProcess service;
    LogStreamClient page(service.port(), "/api/preview/ws/mqtt");
    ASSERT_EQ(page.upgrade_status(), 101);
    page.send_text(connect_request(broker.port).dump());
    auto status = next_of(page, "status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["connected"], true);

    ASSERT_TRUE(broker.publish("cam/results", R"({"detections":[{"bbox":[1,2,3,4]}]})"));
    ASSERT_TRUE(broker.publish("cam/other", "ignored"));
    ASSERT_TRUE(broker.publish("cam/results", "plain text"));
    auto first = next_of(page, "mqtt_message");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["payload"]["detections"][0]["bbox"][3], 4);
    auto second = next_of(page, "mqtt_message");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["payload"], "plain text");
}

TEST(MqttRelay, BrokerFailuresAreReportedAsErrors) {
    Broker secured("allow_anonymous false\n");
    ServiceProcess service;
    struct Case {
        std::string what;
        nlohmann::json request;
        std::string message;
    };
    auto refused_login = connect_request(secured.port);
    refused_login["username"] = "someone";
    refused_login["password"] = "letmein-secret";
    std::vector<Case> cases = {
        {"nobody listens", connect_request(qx::testing::free_port()), "MQTT broker"},
        {"login refused", refused_login, "refused"},
        {"no topic", {{"action", "connect"}, {"broker", "127.0.0.1"}, {"port", 1883}}, "topic"},
        {"bad port", connect_request(70000), "port"},
        {"bad topic filter", connect_request(secured.port, "a/#/b"), "topic"},
        {"not an action", {{"hello", 1}}, "action"},
    };
    for (const auto& c : cases) {
        LogStreamClient page(service.port(), "/api/preview/ws/mqtt");
        page.send_text(c.request.dump());
        auto error = next_of(page, "error");
        ASSERT_TRUE(error) << c.what;
        EXPECT_NE((*error)["message"].get<std::string>().find(c.message), std::string::npos)
            << c.what << ": " << (*error)["message"];
    }
    EXPECT_EQ(service.log().find("letmein-secret"), std::string::npos);
}

TEST(MqttRelay, ABrokerThatGoesAwayIsReported) {
    auto broker = std::make_unique<Broker>();
    ServiceProcess service;
    LogStreamClient page(service.port(), "/api/preview/ws/mqtt");
    page.send_text(connect_request(broker->port).dump());
    ASSERT_TRUE(next_of(page, "status"));
    broker->stop();
    auto error = next_of(page, "error");
    ASSERT_TRUE(error);
    EXPECT_NE((*error)["message"].get<std::string>().find("lost"), std::string::npos);
}

} // namespace
