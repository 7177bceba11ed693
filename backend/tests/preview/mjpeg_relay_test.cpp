// The MJPEG relay end to end: the real service converting a real RTSP source on loopback
// with Debian's ffmpeg, viewers sharing one converter, stop and shutdown ending it, and
// refusals of addresses and cameras that cannot be used.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "support/rtsp_test_source.h"
#include "support/service_process.h"
#include "support/socket_client.h"

namespace {

using namespace std::chrono_literals;
using qx::testing::child_processes;
using qx::testing::Client;
using qx::testing::RtspTestSource;
using qx::testing::ServiceProcess;

std::string start_body(const std::string& url) {
    return nlohmann::json{{"rtsp_url", url}, {"stream_id", nullptr}, {"fps", 10}, {"quality", 5}}
        .dump();
}

// Opens the MJPEG body and reads until `frames` JPEG parts have come.
struct Viewer {
    Viewer(std::uint16_t port, const std::string& path) : client(port) {
        client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\n\r\n");
        head = client.head();
    }
    int frames_within(int wanted) {
        std::string bytes;
        int frames = 0;
        for (int reads = 0; frames < wanted && reads < 2000; ++reads) {
            auto got = client.receive(4096);
            if (got.empty()) break;
            bytes += got;
            for (auto at = bytes.find("Content-Type: image/jpeg\r\n"); at != std::string::npos;
                 at = bytes.find("Content-Type: image/jpeg\r\n")) {
                auto body = bytes.find("\r\n\r\n", at);
                if (body == std::string::npos || bytes.size() < body + 6) break;
                EXPECT_EQ(bytes.substr(body + 4, 2), "\xFF\xD8");
                ++frames;
                bytes.erase(0, body + 6);
            }
        }
        return frames;
    }
    Client client;
    std::string head;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

TEST(MjpegRelay, ViewersShareOneConverterThatStopEnds) {
    RtspTestSource camera;
    ServiceProcess service;
    auto started = service.send("POST", "/api/preview/mjpeg/start", start_body(camera.url()));
    ASSERT_EQ(started.status, 200) << started.body;
    auto id = started.json()["stream_id"].get<std::string>();
    auto path = started.json()["mjpeg_url"].get<std::string>();
    EXPECT_EQ(path, "/api/preview/stream/" + id + "/mjpeg");

    Viewer first(service.port(), path);
    EXPECT_NE(first.head.find("multipart/x-mixed-replace; boundary=frame"), std::string::npos);
    EXPECT_GE(first.frames_within(3), 3);

    auto again = service.send("POST", "/api/preview/mjpeg/start", start_body(camera.url()));
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["stream_id"], id);
    EXPECT_EQ(again.json()["shared"], true);
    Viewer second(service.port(), path);
    EXPECT_GE(second.frames_within(2), 2);
    EXPECT_EQ(child_processes(service.pid(), "ffmpeg").size(), 1u);

    auto status = service.get("/api/preview/stream/" + id + "/status");
    EXPECT_EQ(status.json()["viewers"], 2);
    EXPECT_EQ(status.json()["running"], true);
    EXPECT_EQ(service.get("/api/preview/status").json()["active_streams"], 1);

    EXPECT_EQ(service.send("POST", "/api/preview/stream/" + id + "/stop", "").status, 200);
    EXPECT_TRUE(first.client.closed_by_server());
    EXPECT_TRUE(second.client.closed_by_server());
    EXPECT_TRUE(eventually([&] { return child_processes(service.pid(), "ffmpeg").empty(); }));
    EXPECT_EQ(service.get("/api/preview/stream/" + id + "/status").status, 404);
}

TEST(MjpegRelay, ServiceShutdownEndsTheConverter) {
    RtspTestSource camera;
    ServiceProcess service;
    ASSERT_EQ(service.send("POST", "/api/preview/mjpeg/start", start_body(camera.url())).status,
              200);
    auto converters = child_processes(service.pid(), "ffmpeg");
    ASSERT_EQ(converters.size(), 1u);
    EXPECT_TRUE(service.terminate(5s).has_value());
    EXPECT_TRUE(eventually([&] { return ::kill(converters[0], 0) != 0; }));
}

TEST(MjpegRelay, UnusableAddressesAndCamerasAreRefusedAndLeaveNothingRunning) {
    ServiceProcess service;
    struct Case {
        nlohmann::json body;
        int status;
        std::string detail;
    };
    // A port where nothing listens: the camera refuses at once.
    auto closed_port = "rtsp://127.0.0.1:" + std::to_string(qx::testing::free_port()) + "/x";
    std::vector<Case> cases = {
        {{{"rtsp_url", "file:///etc/passwd"}}, 422, "rtsp://"},
        {{{"rtsp_url", "http://127.0.0.1/stream"}}, 422, "rtsp://"},
        {{{"rtsp_url", "rtsp://"}}, 422, "rtsp_url"},
        {{{"rtsp_url", "rtsp://cam era/x"}}, 422, "spaces"},
        {{{"rtsp_url", "-i /etc/passwd"}}, 422, "rtsp_url"},
        {{{"fps", 10}}, 422, "rtsp_url is required"},
        {{{"rtsp_url", "rtsp://127.0.0.1/x"}, {"fps", 0}}, 422, "fps"},
        {{{"rtsp_url", "rtsp://127.0.0.1/x"}, {"stream_id", "../x"}}, 422, "stream_id"},
        {{{"rtsp_url",
           "rtsp://user:secret@127.0.0.1:" + std::to_string(qx::testing::free_port()) + "/x"}},
         502,
         "could not be opened"},
        {{{"rtsp_url", closed_port}}, 502, "Connection refused"},
    };
    for (const auto& c : cases) {
        auto answer = service.send("POST", "/api/preview/mjpeg/start", c.body.dump());
        EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
        EXPECT_NE(answer.body.find(c.detail), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << answer.body;
    }
    EXPECT_EQ(service.send("POST", "/api/preview/stream/nope/stop", "").status, 404);
    EXPECT_EQ(service.get("/api/preview/stream/nope/status").status, 404);
    EXPECT_EQ(service.get("/api/preview/stream/nope/mjpeg").status, 404);
    EXPECT_TRUE(eventually([&] { return child_processes(service.pid(), "ffmpeg").empty(); }));
    EXPECT_EQ(service.get("/api/preview/status").json()["streams"].size(), 0u);
    EXPECT_EQ(service.log().find("secret"), std::string::npos);
}

TEST(MjpegRelay, ACameraThatNeverAnswersIsReportedInBoundedTime) {
    // Accepts the connection and says nothing.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ServiceProcess service;
    auto began = std::chrono::steady_clock::now();
    auto answer = service.send(
        "POST", "/api/preview/mjpeg/start",
        start_body("rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent"));
    auto took = std::chrono::steady_clock::now() - began;
    ::close(listener);
    EXPECT_TRUE(answer.status == 502 || answer.status == 504) << answer.body;
    EXPECT_LT(took, 11s);
    EXPECT_TRUE(eventually([&] { return child_processes(service.pid(), "ffmpeg").empty(); }));
}

} // namespace
