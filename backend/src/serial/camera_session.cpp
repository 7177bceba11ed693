/*
 * Runs serial camera sessions. Each session owns port readers for the camera, the face database or
 * both, and shares its state with reader threads, HTTP worker threads and the main loop under
 * m_mutex. Camera bytes become frame messages, which are posted to the main loop and broadcast to
 * the subscribed sockets. Each database command gets an id, is written to the port and waits on
 * m_answered until database_bytes files the matching answer or the port is gone. CameraSessions
 * keeps live sessions by id.
 */
#include "serial/camera_session.h"

#include <glib.h>

#include "serial/main_loop.h"
#include "server/http.h"
#include "server/websocket_frames.h"

namespace qx::serial {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Time the device has beyond the asked duration to report the enrolment's end.
constexpr std::chrono::seconds kEnrollmentGrace{5};
constexpr int kMaxDuration = 30, kMaxSamples = 20;
constexpr std::size_t kMaxStoredName = 128;

// Device error codes are mapped to HTTP statuses; an empty or unknown code, such as from a reply
// that has none, becomes 502.
int status_for_device_code(const std::string& code) {
    if (code == "not_found") return 404;
    if (code == "exists" || code == "full" || code == "busy") return 409;
    if (code == "invalid") return 422;
    return 502;
}

void check_name(const std::string& name) {
    if (auto problem = facedb::name_problem(name)) throw http::HttpError(422, *problem);
}

// Stored names are only bounds-checked here, not run through name_problem; an empty name or one
// over 128 bytes answers 404 without contacting the device.
void check_stored_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxStoredName)
        throw http::HttpError(404, "No face is named like that");
}

// The port is claimed in the owner registry before it is opened, and both the claim and the port
// move into the reader.
std::unique_ptr<PortReader> open_reader(const PortRequest& request, const std::string& holder,
                                        PortOwners& owners, PortReader::OnBytes on_bytes,
                                        PortReader::OnGone on_gone) {
    auto claim = owners.claim(request.path, holder);
    auto port = TtyPort::open(request.path, request.baud);
    return std::make_unique<PortReader>(std::move(claim), std::move(port), std::move(on_bytes),
                                        std::move(on_gone));
}

} // namespace

std::shared_ptr<CameraSession> CameraSession::open(const std::string& id,
                                                   std::optional<PortRequest> camera,
                                                   std::optional<PortRequest> database,
                                                   PortOwners& owners) {
    if (!camera && !database)
        throw http::HttpError(422, "A session needs camera_port, crud_port or both");
    // The session is built with new because make_shared cannot reach the private constructor. If
    // opening the database port throws after the camera reader exists, this shared_ptr's
    // destructor runs shut_down and stops that reader.
    std::shared_ptr<CameraSession> session(new CameraSession(id));
    auto* self = session.get(); // the readers stop before the session goes
    std::weak_ptr<CameraSession> weak = session;
    if (camera) {
        session->m_camera = open_reader(
            *camera, "the serial camera (session " + id + ")", owners,
            [self](std::string_view bytes) { self->camera_bytes(bytes); },
            [weak](const std::string& why) {
                // The gone callback runs off the main loop, so it posts the broadcast; the weak
                // pointer lets the posted task do nothing if the session has already ended.
                auto text =
                    json({{"type", "status"}, {"status", "error"}, {"message", why}}).dump();
                post_to_main_loop([weak, text] {
                    if (auto session = weak.lock()) session->broadcast(text);
                });
            });
    }
    if (database) {
        // The database callbacks take m_mutex themselves, so they call the session directly from
        // the reader thread.
        session->m_database = open_reader(
            *database, "the face database (session " + id + ")", owners,
            [self](std::string_view bytes) { self->database_bytes(bytes); },
            [self](const std::string& why) { self->database_gone(why); });
    }
    return session;
}

CameraSession::~CameraSession() {
    shut_down();
}

void CameraSession::shut_down() {
    std::shared_ptr<PortReader> camera, database;
    {
        std::lock_guard lock(m_mutex);
        // Moving the readers out leaves null pointers, so a second call (remove and then the
        // destructor) finds nothing to stop. Marking the database gone and notifying wakes any
        // command() still waiting, and that command then throws 502.
        camera = std::move(m_camera);
        database = std::move(m_database);
        m_database_gone = true;
        m_answered.notify_all();
    }
    // Dropped outside the lock: their threads take it while they finish.
}

// ---- camera ------------------------------------------------------------------------------

void CameraSession::camera_bytes(std::string_view bytes) {
    m_frames.feed(bytes);
    while (auto frame = m_frames.next()) {
        auto message = camera::frame_message(*frame);
        if (!message) continue;
        if (auto enrollment = enrollment_json()) (*message)["enrollment"] = *enrollment;
        auto text = message->dump(-1, ' ', false, json::error_handler_t::replace);
        post_to_main_loop([weak = weak_from_this(), text = std::move(text)] {
            if (auto session = weak.lock()) session->broadcast(text);
        });
    }
    const auto& counts = m_frames.counts();
    bool worse = counts.oversized > m_reported.oversized || counts.damaged > m_reported.damaged;
    // Warnings are throttled to one a second. Because m_reported takes both counts at once, a
    // single warning covers everything skipped since the last one, worded for oversized frames if
    // there were any.
    if (worse && Clock::now() - m_last_warning > std::chrono::seconds(1)) {
        std::string what = counts.oversized > m_reported.oversized
                               ? "Skipped an oversized camera frame (over 1 MiB of JPEG)"
                               : "Skipped a damaged camera frame (checksum mismatch)";
        m_reported = counts;
        m_last_warning = Clock::now();
        auto text = json({{"type", "status"}, {"status", "warning"}, {"message", what}}).dump();
        post_to_main_loop([weak = weak_from_this(), text] {
            if (auto session = weak.lock()) session->broadcast(text);
        });
    }
}

void CameraSession::broadcast(const std::string& text) {
    // Closed sockets are dropped during the walk, and erase's returned iterator keeps the loop
    // valid.
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
        const auto& socket = *it;
        if (!socket->is_open()) {
            it = m_sockets.erase(it);
            continue;
        }
        // A page that cannot keep up skips frames rather than queueing without bound.
        if (socket->queued_bytes() < kFrameSocketHighWater) {
            socket->queue_text(text);
            socket->flush();
        }
        ++it;
    }
}

void CameraSession::subscribe(std::shared_ptr<server::WebSocketStream> socket,
                              std::function<void()> when_last_closed) {
    auto* raw = socket.get();
    // The close handler holds the socket by raw pointer and the session weakly, so neither keeps
    // the other alive. when_last_closed runs when the set is empty after the erase.
    socket->on_closed([weak = weak_from_this(), raw, when_last_closed] {
        auto session = weak.lock();
        if (!session) return;
        std::erase_if(session->m_sockets, [raw](const auto& item) { return item.get() == raw; });
        if (session->m_sockets.empty()) when_last_closed();
    });
    bool camera_alive;
    {
        // m_camera is read under the lock because shut_down may clear it from another thread.
        std::lock_guard lock(m_mutex);
        camera_alive = m_camera && m_camera->alive();
    }
    json status = camera_alive ? json({{"type", "status"}, {"status", "connected"}})
                               : json({{"type", "status"},
                                       {"status", "error"},
                                       {"message", "This session has no camera port open"}});
    socket->queue_text(status.dump());
    socket->flush();
    m_sockets.insert(std::move(socket));
}

void CameraSession::close_sockets() {
    // The loop walks a moved-out set, so close callbacks that erase from m_sockets cannot
    // invalidate it; clear() puts the moved-from set into a known empty state.
    auto sockets = std::move(m_sockets);
    m_sockets.clear();
    for (const auto& socket : sockets)
        socket->close(server::websocket::kCloseNormal, "Session ended");
}

// ---- face database -----------------------------------------------------------------------

void CameraSession::database_bytes(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    for (const auto& line : m_lines.feed(bytes)) {
        auto message = facedb::decode_line(line);
        if (!message) continue; // noise or a damaged line: the waiting command times out
        auto id = message->value("id", json());
        // An answer is kept only while a command still waits on its id, so a reply that arrives
        // after its command timed out is dropped.
        if (id.is_number_integer() && m_waiting.contains(id.get<int>())) {
            m_answers[id.get<int>()] = *message;
            m_answered.notify_all();
        } else if (message->value("event", "") == "enroll" && m_enrollment.active) {
            auto& state = m_enrollment;
            // A field that is absent or not an integer keeps its previous value.
            auto number = [&](const char* field, int fallback) {
                auto value = message->value(field, json());
                return value.is_number_integer() ? value.get<int>() : fallback;
            };
            state.samples = number("samples", state.samples);
            state.min_samples = number("min_samples", state.min_samples);
            state.remaining_seconds = number("remaining_seconds", state.remaining_seconds);
            // Only an explicit active: false ends the enrolment, and stored is true only when the
            // device sends literally true.
            if (message->value("active", true) == false) {
                state.active = false;
                state.stored = message->value("stored", false) == true;
                auto error = message->value("error", json());
                state.error = error.is_string() ? error.get<std::string>() : "";
            }
        }
    }
}

void CameraSession::database_gone(const std::string& why) {
    std::lock_guard lock(m_mutex);
    m_database_gone = true;
    if (m_enrollment.active) {
        m_enrollment.active = false;
        m_enrollment.stored = false;
        m_enrollment.error = why;
    }
    m_answered.notify_all();
}

json CameraSession::command(json request) {
    std::shared_ptr<PortReader> database;
    int id;
    {
        std::lock_guard lock(m_mutex);
        // After shut_down, m_database is null and m_database_gone is true, so a shut-down session
        // answers 502 here rather than 409.
        if (!m_database && !m_database_gone)
            throw http::HttpError(409, "This session has no face database port");
        if (m_database_gone || !m_database->alive())
            throw http::HttpError(502, "The face database disconnected");
        database = m_database;
        id = m_next_request++;
        // The id is registered before the write, so an answer that arrives before the wait begins
        // is still kept.
        m_waiting.insert(id);
    }
    request["id"] = id;
    // The write happens without the lock because the reader thread needs it to file answers. The
    // answer timer starts only after the write, so the two together can take up to about twice
    // kDatabaseAnswerTime.
    bool written = database->write_all(facedb::encode_line(request), kDatabaseAnswerTime);
    std::unique_lock lock(m_mutex);
    auto deadline = Clock::now() + kDatabaseAnswerTime;
    // A failed write skips the wait; unless an answer has already arrived, the result is 502 if
    // the port is gone and 504 otherwise.
    if (written)
        m_answered.wait_until(lock, deadline,
                              [&] { return m_answers.contains(id) || m_database_gone; });
    m_waiting.erase(id);
    auto answer = m_answers.extract(id);
    if (!answer) {
        if (m_database_gone) throw http::HttpError(502, "The face database disconnected");
        throw http::HttpError(504, "The face database did not answer within 3 s");
    }
    auto& reply = answer.mapped();
    // Any reply without ok: true is a refusal; for example, code "busy" gives 409 with the
    // device's error text.
    if (reply.value("ok", false) != true) {
        auto error = reply.value("error", json());
        auto code = reply.value("code", json());
        throw http::HttpError(
            status_for_device_code(code.is_string() ? code.get<std::string>() : ""),
            "The face database refused: " +
                (error.is_string() ? error.get<std::string>() : "no reason given"));
    }
    return std::move(reply);
}

json CameraSession::list_faces() {
    auto reply = command({{"cmd", "list"}});
    json faces = json::array();
    auto listed = reply.value("faces", json::array());
    // Entries without a string name are dropped, and a missing index falls back to the entry's
    // position in the returned list.
    if (listed.is_array())
        for (const auto& face : listed)
            if (face.is_object() && face.value("name", json()).is_string())
                faces.push_back(
                    {{"index", face.value("index", json(faces.size()))}, {"name", face["name"]}});
    json answer = {{"ok", true}, {"faces", faces}};
    if (auto max = reply.value("max", json()); max.is_number_integer()) answer["max"] = max;
    return answer;
}

void CameraSession::rename_face(const std::string& name, const std::string& new_name) {
    // The current name is checked first, so an empty name gives 404 before a bad new name can give
    // 422.
    check_stored_name(name);
    check_name(new_name);
    command({{"cmd", "rename"}, {"name", name}, {"new_name", new_name}});
}

void CameraSession::delete_face(const std::string& name) {
    check_stored_name(name);
    command({{"cmd", "delete"}, {"name", name}});
}

void CameraSession::start_enrollment(const std::string& name, int duration, int min_samples) {
    check_name(name);
    if (duration < 1 || duration > kMaxDuration)
        throw http::HttpError(422, "duration is 1 to 30 seconds");
    if (min_samples < 1 || min_samples > kMaxSamples)
        throw http::HttpError(422, "min_samples is 1 to 20");
    {
        std::lock_guard lock(m_mutex);
        // The lock is released while the device is asked, so the local state changes only after
        // the device has accepted.
        if (m_enrollment.active) throw http::HttpError(409, "An enrolment is already running");
    }
    command(
        {{"cmd", "enroll"}, {"name", name}, {"duration", duration}, {"min_samples", min_samples}});
    std::lock_guard lock(m_mutex);
    // The deadline adds the grace to the duration, so asking for 10 s expires 15 s from now.
    // stored stays unknown until the device reports the end.
    m_enrollment = Enrollment{
        true,         name,     0,
        min_samples,  duration, Clock::now() + std::chrono::seconds(duration) + kEnrollmentGrace,
        std::nullopt, ""};
}

void CameraSession::cancel_enrollment() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_enrollment.active) return;
        // Local state ends before the device is told, so the enrolment stays cancelled even if the
        // command then throws.
        m_enrollment.active = false;
        m_enrollment.stored = false;
        m_enrollment.error = "The enrolment was cancelled";
    }
    command({{"cmd", "enroll_cancel"}});
}

void CameraSession::check_enrollment_deadline() {
    // Callers hold m_mutex, and the cancel write below also runs under it, bounded to 100 ms.
    if (!m_enrollment.active || Clock::now() < m_enrollment.deadline) return;
    m_enrollment.active = false;
    m_enrollment.stored = false;
    m_enrollment.error = "The enrolment did not finish in time";
    // Tell the device too; its answer is not waited for.
    if (m_database && m_database->alive())
        m_database->write_all(facedb::encode_line({{"cmd", "enroll_cancel"}, {"id", 0}}),
                              std::chrono::milliseconds(100));
}

std::optional<json> CameraSession::enrollment_json() {
    std::lock_guard lock(m_mutex);
    check_enrollment_deadline();
    if (!m_enrollment.active) return std::nullopt;
    return json{{"active", true},
                {"name", m_enrollment.name},
                {"samples", m_enrollment.samples},
                {"min_samples", m_enrollment.min_samples},
                {"remaining_seconds", m_enrollment.remaining_seconds}};
}

json CameraSession::enrollment_status() {
    std::lock_guard lock(m_mutex);
    check_enrollment_deadline();
    const auto& state = m_enrollment;
    // An unknown stored result is reported as false, and an empty error is sent as null.
    return {{"active", state.active},
            {"name", state.name},
            {"stored", state.stored.value_or(false)},
            {"error", state.error.empty() ? json() : json(state.error)},
            {"samples", state.samples},
            {"min_samples", state.min_samples}};
}

// ---- the sessions ------------------------------------------------------------------------

std::shared_ptr<CameraSession> CameraSessions::create(std::optional<PortRequest> camera,
                                                      std::optional<PortRequest> database) {
    gchar* random = g_uuid_string_random();
    // The id is "sc-" followed by the first eight characters of a random UUID, which are its first
    // hex group.
    std::string id = std::string("sc-") + std::string(random).substr(0, 8);
    g_free(random);
    // The ports are opened outside the registry lock, so a slow open does not block find or
    // remove.
    auto session =
        CameraSession::open(id, std::move(camera), std::move(database), service_port_owners());
    std::lock_guard lock(m_mutex);
    m_sessions[id] = session;
    return session;
}

std::shared_ptr<CameraSession> CameraSessions::find(const std::string& id) {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second;
}

bool CameraSessions::remove(const std::string& id) {
    std::shared_ptr<CameraSession> session;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(id);
        if (it == m_sessions.end()) return false;
        session = std::move(it->second);
        m_sessions.erase(it);
    }
    // shut_down runs outside the registry lock and releases the ports before this returns. The
    // sockets belong to the main loop, so closing them is posted there, and the captured
    // shared_ptr keeps the session alive until that task runs.
    session->shut_down();
    post_to_main_loop([session] { session->close_sockets(); });
    return true;
}

} // namespace qx::serial
