/*
 * Registers the camera preview, device action and MQTT relay routes. One PreviewStreams object,
 * built over ctx.processes, is shared by the stream routes. The start route creates or reuses a
 * stream, the MJPEG route attaches a viewer to it, the stop route ends it, and the status routes
 * read it. The device action route takes a command from a solution's configuration file, runs it
 * locally or over SSH, and returns the end of its output. The WebSocket route hands each
 * connection to the MQTT relay.
 */
#include "api/preview.h"

#include <fstream>
#include <sstream>

#include "deploy/machine.h"
#include "deploy/remote_session.h"
#include "preview/camera_address.h"
#include "preview/device_action.h"
#include "preview/mqtt_relay.h"
#include "preview/preview_streams.h"
#include "security/safe_path.h"
#include "server/schema.h"
#include "server/streamed_response.h"
#include "solutions/paths.h"
#include "solutions/store.h"
#include "solutions/yaml_json.h"
#include "ssh/connection_fields.h"

namespace qx::api {
namespace {

using http::Execution;
using http::HttpError;
using http::Request;
using http::Response;

int bounded_integer(const nlohmann::json& body, const char* name, int fallback, int low, int high) {
    if (!body.contains(name) || body[name].is_null()) return fallback;
    if (!body[name].is_number_integer())
        throw HttpError(422, std::string(name) + " must be an integer");
    auto value = body[name].get<long long>();
    if (value < low || value > high)
        throw HttpError(422, std::string(name) + " must be between " + std::to_string(low) +
                                 " and " + std::to_string(high));
    return static_cast<int>(value);
}

// Must match the path of the MJPEG GET route registered below.
std::string mjpeg_path(const std::string& id) {
    return "/api/preview/stream/" + id + "/mjpeg";
}

// A missing field, a non-string and the empty string are all rejected in the same way.
std::string required_text(const nlohmann::json& body, const char* name) {
    if (!body.contains(name) || !body[name].is_string() || body[name].get<std::string>().empty())
        throw HttpError(422, std::string(name) + " is required");
    return body[name].get<std::string>();
}

// Where a target type runs its commands: over SSH for remote ones, else here.
bool runs_remotely(const nlohmann::json& body) {
    // A missing or non-string target_type counts as local. An unknown string is rejected with 422
    // rather than treated as local.
    if (!body.contains("target_type") || !body["target_type"].is_string()) return false;
    const auto type = body["target_type"].get<std::string>();
    if (type == "docker_remote" || type == "remote") return true;
    if (type == "docker_local" || type == "local") return false;
    throw HttpError(422, "target_type must be docker_local, docker_remote, local or remote");
}

nlohmann::json run_device_action(app::Context& ctx, const nlohmann::json& body) {
    if (!body.is_object()) throw HttpError(422, "Body must be a JSON object");
    // The request names only an action id. The argv, timeout and privilege come from the
    // solution's configuration file, never from the body.
    auto solution_id = required_text(body, "solution_id");
    auto config_file = required_text(body, "config_file");
    auto action_id = required_text(body, "action_id");
    // An unset store and an unknown solution id both give 404.
    auto solution = ctx.solutions ? ctx.solutions->find(solution_id) : nullptr;
    if (!solution) throw HttpError(404, "No solution " + solution_id);
    auto path = solutions::resolve_solution_file(solution->dir, config_file);
    // Read in binary, so the file's bytes reach the YAML parser unchanged.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    nlohmann::json config;
    // Only a std::runtime_error from the parser becomes 422, with its message attached.
    try {
        config = solutions::parse_yaml(text.str());
    } catch (const std::runtime_error& error) {
        throw HttpError(422, "The configuration file cannot be read: " + std::string(error.what()));
    }
    auto action = preview::declared_action(config, action_id);
    // environment is always empty; working_dir is filled in by the branch below.
    deploy::MachineCommand command{.argv = action.argv,
                                   .environment = {},
                                   .working_dir = {},
                                   .timeout = action.timeout,
                                   .privileged = action.privileged};
    std::pair<deploy::MachineResult, std::string> outcome;
    // Remotely, the action's working_dir is used as written, as a path on the other machine.
    // Locally, the default is the solution directory, and any given path must resolve inside it.
    if (runs_remotely(body)) {
        if (!body.contains("connection") || !body["connection"].is_object())
            throw HttpError(422, "connection is required for a remote target");
        auto credentials = ssh::credentials_from(body["connection"]);
        if (credentials.host.empty()) throw HttpError(422, "connection.host is required");
        command.working_dir = action.working_dir;
        // A new SSH session is opened for each request.
        auto session = deploy::open_remote_session(ctx, credentials);
        deploy::RemoteMachine machine(*session, nullptr);
        outcome = machine.capture(command);
    } else {
        command.working_dir = solution->dir.string();
        if (!action.working_dir.empty()) {
            // For example, working_dir "../other" resolves outside the solution and is refused
            // with 422.
            auto inside = security::resolve_inside(solution->dir, action.working_dir);
            if (inside.check != security::PathCheck::inside)
                throw HttpError(422, "working_dir must stay inside the solution");
            command.working_dir = inside.path.string();
        }
        deploy::LocalMachine machine(ctx.processes, nullptr);
        outcome = machine.capture(command);
    }
    const auto& [result, output] = outcome;
    // Keeps only the last 4000 bytes of output. For 10,000 bytes, that is bytes 6000 to 9999.
    std::string tail = output.size() > 4000 ? output.substr(output.size() - 4000) : output;
    if (!result.ok()) {
        // Takes the first case that fits: the start error if the process never started, then
        // "timed out", else the exit status.
        std::string why = !result.started    ? result.error
                          : result.timed_out ? "timed out"
                                             : "exit status " + std::to_string(result.exit_code);
        // Only the last line of the kept tail is added to the error message. A tail ending in a
        // newline has an empty last line, so nothing is added.
        auto line_start = tail.rfind('\n');
        auto last_line = tail.substr(line_start == std::string::npos ? 0 : line_start + 1);
        throw HttpError(502, "Action " + action_id + " failed (" + why + ")" +
                                 (last_line.empty() ? "" : ": " + last_line));
    }
    // Success means result.ok(); the exit code is still reported.
    return {{"success", true},
            {"action_id", action_id},
            {"exit_code", result.exit_code},
            {"output", tail}};
}

// Only stream_id, running, viewers and frames are marked required.
schema::Schema stream_status_schema() {
    return schema::object(
        {{"stream_id", schema::text()},
         {"running", schema::flag("The converter is running")},
         {"rtsp_url", schema::text("The camera address without credentials")},
         {"fps", schema::integer()},
         {"quality", schema::integer()},
         {"viewers", schema::integer("Clients receiving the stream now")},
         {"frames", schema::integer("Frames converted so far")},
         {"dropped_frames", schema::integer("Frames skipped for viewers that lagged behind")},
         {"uptime_seconds", schema::number()}},
        {"stream_id", "running", "viewers", "frames"});
}

} // namespace

void register_preview_routes(server::Router& router, app::Context& ctx) {
    // The shared stream registry; each stream route below captures this pointer.
    auto streams = std::make_shared<preview::PreviewStreams>(ctx.processes);

    router.add(
        {"POST", "/api/preview/mjpeg/start", "preview", "Convert an RTSP camera to MJPEG",
         [streams](const Request& request) {
             auto body = request.json();
             if (!body.is_object()) throw HttpError(422, "Body must be a JSON object");
             if (!body.contains("rtsp_url") || !body["rtsp_url"].is_string())
                 throw HttpError(422, "rtsp_url is required");
             preview::StreamSettings settings;
             settings.camera = preview::checked_camera_address(body["rtsp_url"].get<std::string>());
             // fps defaults to 10 within 1..30, and quality to 5 within 2..31. A lower quality
             // value means a better picture.
             settings.fps = bounded_integer(body, "fps", 10, 1, 30);
             settings.quality = bounded_integer(body, "quality", 5, 2, 31);
             std::optional<std::string> wanted;
             // A null or missing stream_id leaves wanted empty, which asks for a new id.
             if (body.contains("stream_id") && !body["stream_id"].is_null()) {
                 if (!body["stream_id"].is_string())
                     throw HttpError(422, "stream_id must be a string or null");
                 wanted = body["stream_id"].get<std::string>();
             }
             // Whether the stream is new or shared, its id fills both stream_id and mjpeg_url.
             // started.shared tells which case it was.
             auto started = streams->start(std::move(settings), wanted);
             const auto& id = started.stream->id();
             return Response::json(
                 {{"stream_id", id}, {"mjpeg_url", mjpeg_path(id)}, {"shared", started.shared}});
         }},
        {.description =
             "Starts converting the camera (rtsp:// or rtsps:// only) to MJPEG and waits "
             "for its first frame, so that a camera that does not answer is reported "
             "here (502 refused or unreadable, 504 no picture in time). A camera already "
             "converted with the same settings is shared. A stream that nobody watches "
             "for 30 s stops by itself.",
         .request = schema::object(
             {{"rtsp_url", schema::text("rtsp:// or rtsps:// address of the camera")},
              {"stream_id", schema::nullable(schema::text(
                                "Id to use (letters, digits, - and _); null for a new one"))},
              {"fps", schema::integer("Frames per second, 1..30 (10)")},
              {"quality", schema::integer("JPEG quantiser, 2 best .. 31 (5)")}},
             {"rtsp_url"}),
         .response = schema::object(
             {{"stream_id", schema::text()},
              {"mjpeg_url", schema::text("Path of the MJPEG body on this service")},
              {"shared", schema::flag("An existing stream of the camera was reused")}},
             {"stream_id", "mjpeg_url"}),
         .errors = {{502, "The converter could not open the camera"},
                    {504, "The camera sent no picture in time"}}});

    router.add({"GET", "/api/preview/stream/{id}/mjpeg", "preview", "The stream as MJPEG",
                [streams](const Request& request) {
                    auto stream = streams->find(request.param("id"));
                    // A stream that is found but no longer running gives 404 here, although the
                    // status route below still reports it.
                    if (!stream || !stream->running())
                        throw HttpError(404, "No running stream " + request.param("id"));
                    // The handler returns at once. Each viewer's writer is handed to the stream,
                    // which then writes the frames into it.
                    return Response::streamed(
                        std::string("multipart/x-mixed-replace; boundary=") +
                            preview::frame_boundary,
                        [stream](std::shared_ptr<server::StreamedResponse> viewer) {
                            stream->add_viewer(std::move(viewer));
                        });
                },
                Execution::main_loop},
               {.description = "A multipart/x-mixed-replace body with one JPEG part per frame, "
                               "as long as the stream runs; usable as an image source.",
                .path = {{"id", "Stream id"}},
                .media_type = "multipart/x-mixed-replace",
                .errors = {{404, "No such running stream"}}});

    // BodyKind::none: a stop request carries no body.
    router.add({"POST", "/api/preview/stream/{id}/stop", "preview", "Stop a stream",
                [streams](const Request& request) {
                    if (!streams->stop(request.param("id")))
                        throw HttpError(404, "No stream " + request.param("id"));
                    return Response::json({{"success", true}, {"stream_id", request.param("id")}});
                },
                Execution::worker, http::BodyKind::none},
               {.description = "Stops the converter and ends every viewer's body.",
                .path = {{"id", "Stream id"}},
                .response = schema::success({{"stream_id", schema::text()}}),
                .errors = {{404, "No such stream"}}});

    router.add({"GET", "/api/preview/stream/{id}/status", "preview", "State of a stream",
                [streams](const Request& request) {
                    // Unlike the MJPEG route, this one also answers for a stream that is not
                    // running.
                    auto stream = streams->find(request.param("id"));
                    if (!stream) throw HttpError(404, "No stream " + request.param("id"));
                    return Response::json(stream->status());
                },
                Execution::main_loop},
               {.description = "Whether the stream runs, its viewers and frame counts.",
                .path = {{"id", "Stream id"}},
                .response = stream_status_schema(),
                .errors = {{404, "No such stream"}}});

    // Reports every stream, whether running or not.
    router.add({"GET", "/api/preview/status", "preview", "All preview streams",
                [streams](const Request&) { return Response::json(streams->status()); },
                Execution::main_loop},
               {.description = "Every stream of the service and how many run.",
                .response = schema::object({{"streams", schema::array(stream_status_schema())},
                                            {"active_streams", schema::integer()},
                                            {"idle_timeout_seconds", schema::integer()}},
                                           {"streams", "active_streams"})});

    // ctx is captured by reference, so it must outlive the router's handlers.
    router.add({"POST", "/api/preview/device/action", "preview",
                "Run an action the solution declares for a device",
                [&ctx](const Request& request) {
                    return Response::json(run_device_action(ctx, request.json()));
                }},
               {.description =
                    "Runs the action `action_id` declared under `x-actions` in the solution's "
                    "configuration file `config_file`, on this machine or (for docker_remote "
                    "and remote targets) over SSH with `connection`. The request never "
                    "supplies the command.",
                .request = schema::object(
                    {{"solution_id", schema::text()},
                     {"target_device_id", schema::text("The step whose device is acted on")},
                     {"config_file", schema::text("File of the solution declaring x-actions")},
                     {"action_id", schema::text("e.g. stop_service")},
                     {"connection", schema::any_object("host, port, username, password")},
                     {"target_type",
                      schema::one_of_texts({"docker_local", "docker_remote", "local", "remote"})}},
                    {"solution_id", "config_file", "action_id"}),
                .response = schema::success({{"action_id", schema::text()},
                                             {"exit_code", schema::integer()},
                                             {"output", schema::text("End of the output")}}),
                .errors = {{404, "No such solution, file or action"},
                           {502, "The action ran and failed"}}});

    // Each connection is handed to MqttRelay::serve; the request object is not used.
    router.add_websocket({"/api/preview/ws/mqtt", "preview",
                          "Relay an MQTT topic: send {action: connect, broker, port, topic, "
                          "username, password}; receive status, mqtt_message and error messages",
                          [](SoupWebsocketConnection* connection, const Request&) {
                              preview::MqttRelay::serve(connection);
                          }});
}

} // namespace qx::api
