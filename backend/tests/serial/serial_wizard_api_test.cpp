// The serial wizard relay against the real quorvex and the device simulator's own
// pseudo-terminals: echo, actions, the completion marker, batching, garbage bytes, an
// unplugged device, refused paths and a port another session holds.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/device_simulator.h"
#include "support/log_stream_client.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qx::testing::DeviceSimulator;
using qx::testing::LogStreamClient;
using qx::testing::ServiceProcess;

class Wizard {
public:
    explicit Wizard(const ServiceProcess& service)
        : m_client(service.port(), "/api/serial-wizard/ws") {
        EXPECT_EQ(m_client.upgrade_status(), 101);
    }
    void send(const json& message) { m_client.send_text(message.dump()); }
    // The next message that is not terminal data.
    json next_event() {
        while (auto message = m_client.next(5s))
            if ((*message)["type"] != "data") return *message;
        return json();
    }
    json open(const std::string& port, int baud = 115200) {
        send({{"type", "port_open"}, {"port", port}, {"baud", baud}});
        return next_event();
    }
    // Terminal text until `pattern` shows up (or 5 s pass); also counts data messages.
    std::string read_until(const std::string& pattern, std::vector<json>* others = nullptr) {
        std::string text;
        while (text.find(pattern) == std::string::npos) {
            auto message = m_client.next(5s);
            if (!message) break;
            if ((*message)["type"] == "data") {
                auto part = (*message)["text"].get<std::string>();
                EXPECT_LE(part.size(), 16384u);
                text += part;
                ++data_messages;
            } else if (others) {
                others->push_back(*message);
            }
        }
        return text;
    }
    LogStreamClient& client() { return m_client; }
    int data_messages = 0;

private:
    LogStreamClient m_client;
};

class SerialWizardApi : public ::testing::Test {
protected:
    ServiceProcess service;
};

TEST_F(SerialWizardApi, EchoesLinesRunsActionsAndCompletesOnTheMarker) {
    DeviceSimulator device("console");
    Wizard wizard(service);
    auto connected = wizard.open(device.port(), 921600);
    EXPECT_EQ(connected["type"], "status");
    EXPECT_EQ(connected["status"], "connected");

    wizard.send({{"type", "send_line"}, {"text", "version"}});
    auto text = wizard.read_until("console 1.0");
    EXPECT_NE(text.find("version\r\n"), std::string::npos) << text; // the echo

    std::vector<json> events;
    wizard.send({{"type", "action_click"}, {"id", "finish"}, {"send", "done Firmware ok"}});
    text = wizard.read_until("[[STEP_DONE]] Firmware ok\r\n", &events);
    // The marker line reaches the terminal before the step is declared done.
    auto done = events.empty() ? wizard.next_event() : events.front();
    EXPECT_EQ(done, json({{"type", "step_done"}, {"message", "Firmware ok"}}));
    // A marker that is not at the start of a line does nothing.
    wizard.send({{"type", "send_line"}, {"text", "say [[STEP_DONE]]"}});
    events.clear();
    wizard.read_until("unknown command: say", &events);
    EXPECT_TRUE(events.empty());
}

TEST_F(SerialWizardApi, DeclaredMarkerAndLineEndingAreUsed) {
    DeviceSimulator device("console", {"--marker", "READY>"});
    Wizard wizard(service);
    wizard.send({{"type", "port_open"},
                 {"port", device.port()},
                 {"baud", 115200},
                 {"done_marker", "READY>"},
                 {"line_ending", "cr"}});
    EXPECT_EQ(wizard.next_event()["status"], "connected");
    wizard.send({{"type", "send_line"}, {"text", "done"}});
    EXPECT_EQ(wizard.next_event(), json({{"type", "step_done"}}));
}

TEST_F(SerialWizardApi, BurstsAreBatchedAndGarbageBecomesReplacementCharacters) {
    DeviceSimulator device("console");
    Wizard wizard(service);
    wizard.open(device.port());
    wizard.send({{"type", "send_line"}, {"text", "burst 200000"}});
    auto text = wizard.read_until("burst line 3124 ");
    EXPECT_GE(text.size(), 199000u);
    EXPECT_LT(wizard.data_messages, 200); // batches, not a message per byte or per line

    wizard.send({{"type", "send_line"}, {"text", "garbage 20000"}});
    wizard.send({{"type", "send_line"}, {"text", "version"}});
    text = wizard.read_until("console 1.0"); // every message parsed as JSON on the way
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos)
        << text.substr(0, 400) << " closed=" << wizard.client().closed()
        << " code=" << wizard.client().close_code() << " " << wizard.client().close_reason();
}

TEST_F(SerialWizardApi, AnUnpluggedDeviceEndsTheSessionAndFreesItsSocketForAnotherPort) {
    auto device = std::make_unique<DeviceSimulator>("console");
    Wizard wizard(service);
    wizard.open(device->port());
    device->unplug();
    auto error = wizard.next_event();
    EXPECT_EQ(error["type"], "error");
    EXPECT_NE(error["message"].get<std::string>().find("disconnected"), std::string::npos);
    auto status = wizard.next_event();
    EXPECT_EQ(status["type"], "status");
    EXPECT_EQ(status["status"], "disconnected");
    wizard.send({{"type", "send_line"}, {"text", "version"}});
    EXPECT_EQ(wizard.next_event()["message"], "No port is open");

    DeviceSimulator replacement("console");
    EXPECT_EQ(wizard.open(replacement.port())["status"], "connected");
    EXPECT_TRUE(service.get("/api/health").status == 200);
}

TEST_F(SerialWizardApi, ASecondSessionIsToldWhoHoldsThePortUntilItIsReleased) {
    DeviceSimulator device("console");
    auto first = std::make_unique<Wizard>(service);
    EXPECT_EQ(first->open(device.port())["status"], "connected");
    auto second = std::make_unique<Wizard>(service);
    auto refused = second->open(device.port());
    EXPECT_EQ(refused["type"], "error");
    EXPECT_NE(refused["message"].get<std::string>().find("in use by the serial wizard"),
              std::string::npos)
        << refused;

    first->send({{"type", "close"}});
    EXPECT_EQ(first->next_event()["status"], "disconnected");
    EXPECT_EQ(second->open(device.port())["status"], "connected");
    // A socket that simply goes away releases its port too.
    second.reset();
    Wizard third(service);
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto answer = third.open(device.port());
        if (answer["status"] == "connected") return;
        std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the port stayed held after its socket closed";
}

TEST_F(SerialWizardApi, RefusesBadPathsAndBadMessagesWithClearErrors) {
    Wizard wizard(service);
    struct Case {
        json message;
        std::string expected;
    };
    const Case cases[] = {
        {{{"type", "port_open"}, {"port", "/etc/passwd"}}, "is not a serial port"},
        {{{"type", "port_open"}, {"port", "/dev/null"}}, "is not a serial port"},
        {{{"type", "port_open"}, {"port", "/dev/ttyQX-none"}}, "not found"},
        {{{"type", "port_open"}}, "needs the port's path"},
        {{{"type", "port_open"}, {"port", "/dev/ptmx"}, {"baud", 12345}}, "Unsupported baud"},
        {{{"type", "send_line"}, {"text", "x"}}, "No port is open"},
        {{{"type", "jump"}}, "Unknown message type"},
        {{{"kind", "port_open"}}, "JSON objects with a \"type\""},
    };
    for (const auto& c : cases) {
        wizard.send(c.message);
        auto answer = wizard.next_event();
        EXPECT_EQ(answer["type"], "error") << c.message;
        EXPECT_NE(answer["message"].get<std::string>().find(c.expected), std::string::npos)
            << answer;
    }
    wizard.client().send_text("not json {");
    EXPECT_EQ(wizard.next_event()["type"], "error");

    DeviceSimulator device("console");
    wizard.open(device.port());
    for (const auto& line : {std::string("two\nlines"), std::string(5000, 'x')}) {
        wizard.send({{"type", "send_line"}, {"text", line}});
        EXPECT_EQ(wizard.next_event()["type"], "error");
    }
}

TEST_F(SerialWizardApi, StopsPromptlyWithASessionOpen) {
    DeviceSimulator device("console");
    Wizard wizard(service);
    wizard.open(device.port());
    auto took = service.terminate(5s);
    ASSERT_TRUE(took);
}

} // namespace
