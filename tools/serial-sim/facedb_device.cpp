/*
 * Runs the facedb mode: each received line must end in '*' and eight uppercase hex digits of crc32
 * over the text before it, and that text must be a JSON object. handle answers list, rename,
 * delete, enroll and enroll_cancel against the in-memory name list m_faces, echoing the request's
 * id. An accepted enroll sets m_enrollment, and tick then counts one sample per sample_ms, sending
 * an event each time, until the name is stored or the deadline passes. send adds the same checksum
 * suffix to every outgoing line.
 */
#include "facedb_device.h"

#include <algorithm>
#include <cstdio>

#include "serial/crc32.h"

namespace sim {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The JSON text of a line whose checksum is right; nullopt otherwise.
std::optional<json> decode(const std::string& line) {
    // The last '*' is taken, so the JSON text itself may contain '*'. Exactly eight characters
    // must follow it.
    auto star = line.rfind('*');
    if (star == std::string::npos || line.size() - star != 9) return std::nullopt;
    auto text = line.substr(0, star);
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08X", qx::serial::crc32(text));
    // The comparison is case-sensitive against %08X, so lowercase hex digits fail.
    if (line.compare(star + 1, 8, expected) != 0) return std::nullopt;
    // Parsing with exceptions off returns a discarded value on bad JSON. That value is not an
    // object, so it is refused as well.
    auto message = json::parse(text, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    return message;
}

bool good_name(const json& name) {
    // A good name is a nonempty string of at most 96 bytes.
    return name.is_string() && !name.get<std::string>().empty() &&
           name.get<std::string>().size() <= 96;
}

} // namespace

FaceDbDevice::FaceDbDevice(FaceDbSettings settings)
    : m_settings(std::move(settings)), m_faces(m_settings.faces) {}

void FaceDbDevice::send(const json& message, Link& link) {
    auto text = message.dump();
    char checksum[10];
    // The buffer holds '*', eight hex digits and the terminator, and lines end in LF only.
    std::snprintf(checksum, sizeof checksum, "*%08X", qx::serial::crc32(text));
    link.write(text + checksum + "\n");
}

json FaceDbDevice::failure(const json& id, const std::string& code, const std::string& error) {
    return {{"id", id}, {"ok", false}, {"code", code}, {"error", error}};
}

void FaceDbDevice::receive(std::string_view bytes, Link& link) {
    for (const auto& line : m_lines.feed(bytes)) {
        // In silent mode every line is dropped, so the host never gets a reply.
        if (line.empty() || m_settings.silent) continue;
        auto request = decode(line);
        if (!request) continue; // a damaged line is not answered; the host times out
        handle(*request, link);
    }
}

void FaceDbDevice::handle(const json& request, Link& link) {
    // A missing id is echoed as null, and a missing cmd becomes empty and gets the unknown command
    // failure.
    auto id = request.value("id", json());
    auto cmd = request.value("cmd", std::string());
    auto name = request.value("name", json());
    // found is end when name is missing, not a string, or not in the list. rename and delete rely
    // on that.
    auto found = name.is_string()
                     ? std::find(m_faces.begin(), m_faces.end(), name.get<std::string>())
                     : m_faces.end();
    if (cmd == "list") {
        json faces = json::array();
        for (std::size_t i = 0; i < m_faces.size(); ++i)
            faces.push_back({{"index", i}, {"name", m_faces[i]}});
        send({{"id", id}, {"ok", true}, {"faces", faces}, {"max", m_settings.max}}, link);
    } else if (cmd == "rename") {
        auto new_name = request.value("new_name", json());
        if (found == m_faces.end())
            send(failure(id, "not_found", "no face named so"), link);
        else if (!good_name(new_name))
            send(failure(id, "invalid", "bad name"), link);
        else if (std::find(m_faces.begin(), m_faces.end(), new_name.get<std::string>()) !=
                 m_faces.end())
            send(failure(id, "exists", "a face has that name"), link);
        else {
            *found = new_name.get<std::string>();
            send({{"id", id}, {"ok", true}}, link);
        }
    } else if (cmd == "delete") {
        if (found == m_faces.end()) {
            send(failure(id, "not_found", "no face named so"), link);
        } else {
            m_faces.erase(found);
            send({{"id", id}, {"ok", true}}, link);
        }
    } else if (cmd == "enroll") {
        // duration defaults to 5 seconds and min_samples to 3.
        auto duration = request.value("duration", 5), min_samples = request.value("min_samples", 3);
        // The checks run in this order, so a full database with an enrolment running reports full,
        // not busy.
        if (!good_name(name))
            send(failure(id, "invalid", "bad name"), link);
        else if (found != m_faces.end())
            send(failure(id, "exists", "a face has that name"), link);
        else if (static_cast<int>(m_faces.size()) >= m_settings.max)
            send(failure(id, "full", "the database is full"), link);
        else if (m_enrollment)
            send(failure(id, "busy", "an enrolment is running"), link);
        else {
            // The name joins m_faces only when tick stores it, so a second enroll of the same name
            // in the meantime gets busy, not exists.
            m_enrollment = Enrollment{name.get<std::string>(), 0, min_samples,
                                      Clock::now() + std::chrono::seconds(duration)};
            send({{"id", id}, {"ok", true}}, link);
        }
    } else if (cmd == "enroll_cancel") {
        // Cancelling when no enrolment is running still answers ok.
        m_enrollment.reset();
        send({{"id", id}, {"ok", true}}, link);
    } else {
        send(failure(id, "invalid", "unknown command"), link);
    }
}

std::optional<std::chrono::milliseconds> FaceDbDevice::tick_interval() const {
    return std::chrono::milliseconds(m_settings.sample_ms);
}

void FaceDbDevice::tick(Link& link) {
    if (!m_enrollment) return;
    auto& enrollment = *m_enrollment;
    // The sample is counted before the checks. With min_samples 3 and sample_ms 400, the face is
    // stored on the third tick, about 1.2 s after enroll.
    ++enrollment.samples;
    // A deadline already past gives a negative count, which the event clamps to 0.
    auto left =
        std::chrono::duration_cast<std::chrono::seconds>(enrollment.ends - Clock::now()).count();
    json event = {{"event", "enroll"},
                  {"name", enrollment.name},
                  {"samples", enrollment.samples},
                  {"min_samples", enrollment.min_samples},
                  {"remaining_seconds", std::max<long>(0, left)}};
    // Reaching min_samples wins, even on a tick at or after the deadline.
    if (enrollment.samples >= enrollment.min_samples) {
        m_faces.push_back(enrollment.name);
        event["active"] = false;
        event["stored"] = true;
        m_enrollment.reset();
    } else if (Clock::now() >= enrollment.ends) {
        event["active"] = false;
        event["stored"] = false;
        event["error"] = "Not enough samples";
        m_enrollment.reset();
    } else {
        event["active"] = true;
    }
    send(event, link);
}

Mode facedb_mode() {
    return {"facedb",
            "a face database in memory (database line protocol)",
            {{"faces", "A,B", "alice,bob", "faces enrolled at start"},
             {"max", "N", "20", "capacity, 1 to 1000"},
             {"sample-ms", "N", "400", "time per enrolment sample, 10 to 10000"},
             {"silent", "yes|no", "no", "yes: never answer (a hung device)"}},
            [](const Options& options, const Mode& mode) -> std::unique_ptr<Device> {
                return std::make_unique<FaceDbDevice>(
                    FaceDbSettings{option_list(options, mode, "faces"),
                                   option_number(options, mode, "max", 1, 1000),
                                   option_number(options, mode, "sample-ms", 10, 10000),
                                   option_switch(options, mode, "silent")});
            }};
}

} // namespace sim
