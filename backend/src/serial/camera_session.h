// A serial camera session: the camera port (frames with detections, relayed to the page's
// frame sockets) and/or the face database port (list, rename, delete, enrol). Each port is
// held in the owner registry for the session's life; an unplugged device ends its part and
// releases its port. HTTP handlers call it from worker threads; frame sockets are served on
// the main loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "serial/camera_frames.h"
#include "serial/face_db_protocol.h"
#include "serial/port_owners.h"
#include "serial/port_reader.h"
#include "server/websocket_stream.h"

namespace qx::serial {

struct PortRequest {
    std::string path;
    int baud;
};

// How long the database has to answer a command.
inline constexpr std::chrono::milliseconds kDatabaseAnswerTime{3000};
// Frame bytes a page may have queued before its frames are skipped.
inline constexpr std::size_t kFrameSocketHighWater = 8 << 20;

class CameraSession : public std::enable_shared_from_this<CameraSession> {
public:
    // Claims and opens the ports (either may be absent, not both); throws http::HttpError.
    static std::shared_ptr<CameraSession> open(const std::string& id,
                                               std::optional<PortRequest> camera,
                                               std::optional<PortRequest> database,
                                               PortOwners& owners);
    ~CameraSession();

    const std::string& id() const noexcept { return m_id; }

    // Face database commands; throw http::HttpError (409 without a database port, 422 for a
    // bad name, 504 when the device does not answer, 502 when it refuses or is gone).
    nlohmann::json list_faces();
    void rename_face(const std::string& name, const std::string& new_name);
    void delete_face(const std::string& name);
    void start_enrollment(const std::string& name, int duration, int min_samples);
    void cancel_enrollment();
    nlohmann::json enrollment_status();

    // Main loop: adds a frame socket; it is sent every frame from now on. `when_last_closed`
    // runs when the last frame socket of the session has closed.
    void subscribe(std::shared_ptr<server::WebSocketStream> socket,
                   std::function<void()> when_last_closed);
    // Stops reading and releases both ports; the session answers no more commands.
    void shut_down();
    // Main loop: closes the frame sockets (the session has been deleted).
    void close_sockets();

private:
    struct Enrollment {
        bool active = false;
        std::string name;
        int samples = 0;
        int min_samples = 0;
        int remaining_seconds = 0;
        std::chrono::steady_clock::time_point deadline;
        std::optional<bool> stored;
        std::string error;
    };

    explicit CameraSession(std::string id) : m_id(std::move(id)) {}
    void camera_bytes(std::string_view bytes);
    void database_bytes(std::string_view bytes);
    void database_gone(const std::string& why);
    nlohmann::json command(nlohmann::json request);
    void check_enrollment_deadline();
    std::optional<nlohmann::json> enrollment_json();
    void broadcast(const std::string& text); // main loop

    std::string m_id;
    camera::FrameReader m_frames;                         // camera thread only
    camera::ReaderCounts m_reported;                      // camera thread only
    std::chrono::steady_clock::time_point m_last_warning; // camera thread only

    std::mutex m_mutex; // what follows
    std::shared_ptr<PortReader> m_camera;
    std::shared_ptr<PortReader> m_database;
    std::condition_variable m_answered;
    facedb::LineReader m_lines;
    int m_next_request = 1;
    std::map<int, nlohmann::json> m_answers;
    std::set<int> m_waiting;
    bool m_database_gone = false;
    Enrollment m_enrollment;

    std::set<std::shared_ptr<server::WebSocketStream>> m_sockets; // main loop
};

// The sessions of this service by id.
class CameraSessions {
public:
    std::shared_ptr<CameraSession> create(std::optional<PortRequest> camera,
                                          std::optional<PortRequest> database);
    std::shared_ptr<CameraSession> find(const std::string& id);
    // Ends the session (its ports are released before this returns); false if unknown.
    bool remove(const std::string& id);

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<CameraSession>> m_sessions;
    unsigned m_next = 1;
};

} // namespace qx::serial
