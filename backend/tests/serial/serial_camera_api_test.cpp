// Serial camera sessions against the real quorvex and the simulator's camera and face
// database: frames relayed with their detections, damaged and oversized frames skipped,
// the database commands, enrolment with progress, bad names, held ports and unplugging.
#include <gtest/gtest.h>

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

class SerialCameraApi : public ::testing::Test {
protected:
    ServiceProcess service;

    std::string create(const json& body, int expected = 200) {
        auto answer = service.send("POST", "/api/serial-camera/sessions", body.dump());
        EXPECT_EQ(answer.status, expected) << answer.body;
        return expected == 200 ? json::parse(answer.body)["session_id"].get<std::string>()
                               : answer.body;
    }
    std::string path(const std::string& session, const std::string& rest = "") {
        return "/api/serial-camera/sessions/" + session + rest;
    }
    json faces(const std::string& session) {
        auto answer = service.get(path(session, "/faces"));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }
};

TEST_F(SerialCameraApi, RelaysFramesWithDetectionsAndSkipsDamagedOnes) {
    DeviceSimulator camera("camera", {"--rate", "20", "--width", "320", "--height", "240",
                                      "--damage-every", "4", "--oversize-every", "7"});
    auto session = create({{"camera_port", camera.port()}});
    LogStreamClient frames(service.port(), "/api/serial-camera/ws/" + session);
    ASSERT_EQ(frames.upgrade_status(), 101);
    EXPECT_EQ((*frames.next(5s))["status"], "connected");
    int images = 0, warnings = 0;
    while (images < 10) {
        auto message = frames.next(5s);
        ASSERT_TRUE(message) << "no frames";
        if ((*message)["type"] == "status") {
            EXPECT_EQ((*message)["status"], "warning");
            ++warnings;
            continue;
        }
        EXPECT_EQ((*message)["resolution"], json({320, 240}));
        ASSERT_EQ((*message)["faces"].size(), 2u);
        EXPECT_EQ((*message)["faces"][0]["recognized_name"], "alice");
        EXPECT_EQ((*message)["faces"][1]["recognized_name"], "unknown");
        EXPECT_EQ((*message)["image"].get<std::string>().substr(0, 4), "/9j/"); // a JPEG
        ++images;
    }
    EXPECT_GE(warnings, 1);

    // Unplugged: the page is told, and the port is free for a new session at once.
    camera.unplug();
    json status;
    while (auto message = frames.next(5s))
        if ((*message)["type"] == "status" && (*message)["status"] == "error") {
            status = *message;
            break;
        }
    EXPECT_NE(status.value("message", "").find("disconnected"), std::string::npos) << status;
    EXPECT_EQ(service.send("DELETE", path(session), "").status, 200);
    EXPECT_EQ(service.send("DELETE", path(session), "").status, 404);
}

TEST_F(SerialCameraApi, FaceDatabaseListsRenamesDeletesAndEnrolsWithProgress) {
    DeviceSimulator camera("camera", {"--rate", "20", "--images", "no"});
    DeviceSimulator database("facedb", {"--faces", "alice,bob", "--sample-ms", "150"});
    auto session = create({{"camera_port", camera.port()}, {"crud_port", database.port()}});
    EXPECT_EQ(faces(session), json::parse(R"({"ok": true, "max": 20,
        "faces": [{"index": 0, "name": "alice"}, {"index": 1, "name": "bob"}]})"));

    EXPECT_EQ(service.send("PUT", path(session, "/faces/bob"), R"({"new_name": "Bob Li"})").status,
              200);
    EXPECT_EQ(service.send("DELETE", path(session, "/faces/alice"), "").status, 200);
    EXPECT_EQ(service.send("DELETE", path(session, "/faces/alice"), "").status, 404);
    EXPECT_EQ(
        service.send("PUT", path(session, "/faces/Bob%20Li"), R"({"new_name": "Bob Li"})").status,
        409);
    EXPECT_EQ(faces(session)["faces"], json::parse(R"([{"index": 0, "name": "Bob Li"}])"));

    // Bad names never reach the device.
    for (const auto& bad : {std::string("<img src=x>"), std::string(10000, 'n'), std::string("")}) {
        auto answer =
            service.send("PUT", path(session, "/faces/Bob%20Li"), json({{"new_name", bad}}).dump());
        EXPECT_EQ(answer.status, 422) << answer.body;
        EXPECT_EQ(service.send("POST", path(session, "/enroll/start"), json({{"name", bad}}).dump())
                      .status,
                  422);
    }

    LogStreamClient frames(service.port(), "/api/serial-camera/ws/" + session);
    ASSERT_EQ(service
                  .send("POST", path(session, "/enroll/start"),
                        R"({"name": "carol", "duration": 5, "min_samples": 3})")
                  .status,
              200);
    EXPECT_EQ(service.send("POST", path(session, "/enroll/start"), R"({"name": "dave"})").status,
              409);
    int highest = 0;
    bool ended = false;
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !ended && std::chrono::steady_clock::now() < deadline;) {
        auto message = frames.next(2s);
        ASSERT_TRUE(message);
        if ((*message)["type"] != "frame") continue;
        if (!message->contains("enrollment")) {
            ended = highest > 0;
            continue;
        }
        const auto& enrollment = (*message)["enrollment"];
        EXPECT_EQ(enrollment["name"], "carol");
        EXPECT_EQ(enrollment["min_samples"], 3);
        highest = std::max(highest, enrollment["samples"].get<int>());
    }
    EXPECT_TRUE(ended);
    EXPECT_GE(highest, 1);
    auto result = json::parse(service.get(path(session, "/enroll/status")).body);
    EXPECT_EQ(result["stored"], true) << result;
    EXPECT_EQ(result["name"], "carol");
    EXPECT_EQ(faces(session)["faces"].size(), 2u);

    // Cancel ends a running enrolment at once.
    ASSERT_EQ(service
                  .send("POST", path(session, "/enroll/start"),
                        R"({"name": "erin", "duration": 5, "min_samples": 20})")
                  .status,
              200);
    EXPECT_EQ(service.send("POST", path(session, "/enroll/cancel"), "").status, 200);
    result = json::parse(service.get(path(session, "/enroll/status")).body);
    EXPECT_EQ(result["active"], false);
    EXPECT_EQ(result["stored"], false);
}

TEST_F(SerialCameraApi, HeldPortsBadPathsAndSilentOrUnpluggedDatabases) {
    DeviceSimulator database("facedb", {"--silent", "yes"});
    auto first = create({{"crud_port", database.port()}});
    auto refused = create({{"crud_port", database.port()}}, 409);
    EXPECT_NE(refused.find("in use by the face database (session " + first + ")"),
              std::string::npos)
        << refused;
    // The serial wizard is refused the same port, naming the holder.
    LogStreamClient wizard(service.port(), "/api/serial-wizard/ws");
    wizard.send_text(json({{"type", "port_open"}, {"port", database.port()}}).dump());
    EXPECT_NE((*wizard.next(5s))["message"].get<std::string>().find("the face database"),
              std::string::npos);

    auto silent = service.get(path(first, "/faces"));
    EXPECT_EQ(silent.status, 504) << silent.body;
    EXPECT_EQ(service.send("DELETE", path(first), "").status, 200);
    create({{"crud_port", database.port()}}); // released by the delete

    create({{"camera_port", "/etc/passwd"}}, 400);
    create({{"camera_port", "/dev/null"}}, 400);
    create(json::object(), 422);
    create({{"camera_port", 5}}, 422);
    EXPECT_EQ(service.get(path("sc-none", "/faces")).status, 404);

    DeviceSimulator unplugged("facedb");
    auto session = create({{"crud_port", unplugged.port()}});
    unplugged.unplug();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service.get(path(session, "/faces")).status, 502);
    // A camera-less session's frame socket is told there is no camera.
    LogStreamClient frames(service.port(), "/api/serial-camera/ws/" + session);
    EXPECT_EQ((*frames.next(5s))["status"], "error");
}

} // namespace
