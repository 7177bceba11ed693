/*
 * Serves serial camera sessions over REST and a WebSocket. One CameraSessions object, made at
 * registration and captured by every handler, holds the sessions. The create route opens a camera
 * port, a face database port or both. Later routes find a session by the session_id path parameter
 * and forward face listing, renaming, deleting and enrolment to it. The WebSocket subscribes a
 * socket to a session's frames and removes the session when the subscription calls back. Malformed
 * body fields are refused here with 422 before the session is asked anything.
 */
#include "api/serial_camera.h"

#include "serial/camera_session.h"
#include "server/schema.h"
#include "server/websocket_frames.h"

namespace qx::api {
namespace {

using nlohmann::json;
using serial::CameraSessions;

// Speeds used when a port is given without its own speed field: the first for the camera port, the
// second for the face database port.
constexpr int kDefaultCameraBaud = 921600, kDefaultDatabaseBaud = 115200;

// Reads one optional port and its speed from the body. A missing or null port field gives nullopt,
// so that port is simply not opened. A port that is not a non-empty string, or a speed that is not
// an integer, is refused with 422. For example {"camera_port": "/dev/ttyUSB0"} with fallback
// 921600 gives that path at 921600.
std::optional<serial::PortRequest> port_request(const json& body, const char* port_field,
                                                const char* baud_field, int fallback) {
    auto port = body.value(port_field, json());
    if (port.is_null()) return std::nullopt;
    if (!port.is_string() || port.get<std::string>().empty())
        throw http::HttpError(422, std::string(port_field) + " must be a serial port path");
    // The fallback applies only when the speed field is absent; an explicit null is not an integer
    // and is refused with 422.
    auto baud = body.value(baud_field, json(fallback));
    if (!baud.is_number_integer())
        throw http::HttpError(422, std::string(baud_field) + " must be a whole number");
    return serial::PortRequest{port.get<std::string>(), baud.get<int>()};
}

// Finds the session named by the session_id path parameter and answers 404 quoting that id when
// there is none. Every face and enrolment route goes through here.
std::shared_ptr<serial::CameraSession> session_of(CameraSessions& sessions,
                                                  const http::Request& request) {
    auto session = sessions.find(request.param("session_id"));
    if (!session)
        throw http::HttpError(404,
                              "No serial camera session \"" + request.param("session_id") + "\"");
    return session;
}

// The field must be a JSON string; absent, null or any other type gives 422. An empty string
// passes this check.
std::string text_field(const json& body, const char* field) {
    auto value = body.value(field, json());
    if (!value.is_string()) throw http::HttpError(422, std::string(field) + " must be a text");
    return value.get<std::string>();
}

// An absent field takes the fallback and a present one must be an integer. Ranges such as 1 to 30
// seconds are not checked here.
int integer_field(const json& body, const char* field, int fallback) {
    auto value = body.value(field, json(fallback));
    if (!value.is_number_integer())
        throw http::HttpError(422, std::string(field) + " must be a whole number");
    return value.get<int>();
}

// The session id is the one path segment after the prefix.
std::string session_id_from(const std::string& path) {
    constexpr std::string_view prefix = "/api/serial-camera/ws/";
    if (!path.starts_with(prefix)) return "";
    auto id = path.substr(prefix.size());
    // An empty result means the path is not usable: wrong prefix, nothing after it, more than 64
    // characters or a further slash. For example "/api/serial-camera/ws/abc/x" gives "", and the
    // WebSocket handler treats that as an unknown session.
    if (id.empty() || id.size() > 64 || id.find('/') != std::string::npos) return "";
    return id;
}

// Path parameter docs reused by the routes that take only a session and by those that also take a
// face name.
const std::map<std::string, std::string> kSessionPath = {{"session_id", "The session id"}};
const std::map<std::string, std::string> kFacePath = {{"session_id", "The session id"},
                                                      {"name", "The face's name"}};
// Error docs reused by the face and enrolment routes that talk to the device.
const std::map<int, std::string> kDeviceErrors = {
    {404, "No such session or face"},
    {409, "No face database port in this session, or the device refuses (exists, full, busy)"},
    {502, "The face database disconnected or failed"},
    {504, "The face database did not answer in time"}};

} // namespace

// Sessions live only in the CameraSessions object made here; the application context is not read.
void register_serial_camera_routes(server::Router& router, app::Context&) {
    auto sessions = std::make_shared<CameraSessions>();
    using namespace schema;

    router.add(
        {"POST", "/api/serial-camera/sessions", "serial", "Open a serial camera session",
         [sessions](const http::Request& request) {
             auto body = request.json();
             // nlohmann's value() throws on a non-object, so the shape of the body is checked
             // first and refused with a plain 422.
             if (!body.is_object()) throw http::HttpError(422, "The body is a JSON object");
             auto camera = port_request(body, "camera_port", "camera_baudrate", kDefaultCameraBaud);
             auto database = port_request(body, "crud_port", "crud_baudrate", kDefaultDatabaseBaud);
             // Both optionals are handed over as read, absent ones included.
             auto session = sessions->create(std::move(camera), std::move(database));
             return http::Response::json({{"session_id", session->id()}});
         }},
        {.description = "Claims and opens the camera port, the face database port or both. A port "
                        "another session holds is refused with 409 naming the holder; only tty "
                        "devices are opened.",
         .request = object({{"camera_port", text("Path of the camera's serial port")},
                            {"camera_baudrate", integer("Default 921600")},
                            {"crud_port", text("Path of the face database's serial port")},
                            {"crud_baudrate", integer("Default 115200")}}),
         .response = object({{"session_id", text()}}, {"session_id"}),
         .errors = {{400, "Not a serial port, or an unsupported speed"},
                    {403, "No permission to open the port"},
                    {404, "No such port"},
                    {409, "The port is in use"}}});
    router.add({"DELETE", "/api/serial-camera/sessions/{session_id}", "serial",
                "End a serial camera session and release its ports",
                [sessions](const http::Request& request) {
                    // remove reports whether such a session existed; false becomes 404 quoting the
                    // id.
                    if (!sessions->remove(request.param("session_id")))
                        throw http::HttpError(404, "No serial camera session \"" +
                                                       request.param("session_id") + "\"");
                    return http::Response::json({{"success", true}});
                }},
               {.description = "Stops reading, releases both ports and closes the frame sockets.",
                .path = kSessionPath,
                .response = success(),
                .errors = {{404, "No such session"}}});
    router.add({"GET", "/api/serial-camera/sessions/{session_id}/faces", "serial",
                "The faces enrolled on the device",
                [sessions](const http::Request& request) {
                    return http::Response::json(session_of(*sessions, request)->list_faces());
                }},
               {.description = "Asks the face database port for its list.",
                .path = kSessionPath,
                .response = object({{"ok", flag()},
                                    {"faces", array(object({{"index", integer()}, {"name", text()}},
                                                           {"index", "name"}))},
                                    {"max", integer("The device's capacity")}},
                                   {"ok", "faces"}),
                .errors = kDeviceErrors});
    router.add({"PUT", "/api/serial-camera/sessions/{session_id}/faces/{name}", "serial",
                "Rename an enrolled face",
                [sessions](const http::Request& request) {
                    // The new name is read before the session is looked up, so a bad body gives
                    // 422 even when the session does not exist.
                    auto new_name = text_field(request.json(), "new_name");
                    // The current name comes from the path and the new one from the body.
                    session_of(*sessions, request)->rename_face(request.param("name"), new_name);
                    return http::Response::json({{"success", true}});
                }},
               {.description = "A name is 1 to 32 letters, digits, spaces, '-', '_' or '.'.",
                .path = kFacePath,
                .request = object({{"new_name", text()}}, {"new_name"}),
                .response = success(),
                .errors = kDeviceErrors});
    router.add({"DELETE", "/api/serial-camera/sessions/{session_id}/faces/{name}", "serial",
                "Delete an enrolled face",
                [sessions](const http::Request& request) {
                    session_of(*sessions, request)->delete_face(request.param("name"));
                    return http::Response::json({{"success", true}});
                }},
               {.description = "Removes the face from the device's database.",
                .path = kFacePath,
                .response = success(),
                .errors = kDeviceErrors});
    router.add({"POST", "/api/serial-camera/sessions/{session_id}/enroll/start", "serial",
                "Start enrolling a face",
                [sessions](const http::Request& request) {
                    auto body = request.json();
                    // Since C++17 the session lookup runs before the arguments, so an unknown
                    // session gives 404 before any field is checked. The three fields are then
                    // checked in unspecified order; missing duration and min_samples become 5 and
                    // 3.
                    session_of(*sessions, request)
                        ->start_enrollment(text_field(body, "name"),
                                           integer_field(body, "duration", 5),
                                           integer_field(body, "min_samples", 3));
                    return http::Response::json({{"success", true}});
                }},
               {.description = "The device collects samples of the face in view; progress comes "
                               "with the frames, the result from enroll/status.",
                .path = kSessionPath,
                .request = object({{"name", text()},
                                   {"duration", integer("Seconds, 1 to 30 (default 5)")},
                                   {"min_samples", integer("1 to 20 (default 3)")}},
                                  {"name"}),
                .response = success(),
                .errors = kDeviceErrors});
    router.add({"POST", "/api/serial-camera/sessions/{session_id}/enroll/cancel", "serial",
                "Cancel the running enrolment",
                [sessions](const http::Request& request) {
                    // Registered with Execution::worker and BodyKind::none because cancelling
                    // reads no body.
                    session_of(*sessions, request)->cancel_enrollment();
                    return http::Response::json({{"success", true}});
                },
                http::Execution::worker, http::BodyKind::none},
               {.path = kSessionPath, .response = success(), .errors = kDeviceErrors});
    router.add({"GET", "/api/serial-camera/sessions/{session_id}/enroll/status", "serial",
                "State of the last enrolment",
                [sessions](const http::Request& request) {
                    return http::Response::json(
                        session_of(*sessions, request)->enrollment_status());
                }},
               {.path = kSessionPath,
                .response = object({{"active", flag()},
                                    {"name", text()},
                                    {"stored", flag("Whether the face was stored")},
                                    {"error", nullable(text("Why it was not"))},
                                    {"samples", integer()},
                                    {"min_samples", integer()}},
                                   {"active", "name", "stored", "error"}),
                .errors = {{404, "No such session"}}});
    // Clients connect under this prefix with the session id as the last path segment; the handler
    // parses that segment from request.path itself.
    router.add_websocket(
        {"/api/serial-camera/ws", "serial",
         "Frames of a serial camera session: frame and status messages", nullptr,
         [sessions](std::shared_ptr<server::WebSocketStream> socket, const http::Request& request) {
             auto id = session_id_from(request.path);
             // An empty id is never looked up, so a malformed path and an unknown session end the
             // same way.
             auto session = id.empty() ? nullptr : sessions->find(id);
             if (!session) {
                 // An unknown session is closed with the normal close code and a reason text
                 // instead of an error code.
                 socket->close(server::websocket::kCloseNormal, "Unknown session");
                 return;
             }
             // A page that goes away without deleting its session releases the ports too.
             session->subscribe(std::move(socket), [sessions, id] { sessions->remove(id); });
         }});
}

} // namespace qx::api
