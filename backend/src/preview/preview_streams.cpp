/*
 * Keeps the streams in a map guarded by m_mutex, while m_start_mutex lets only one start run at a
 * time, so the reuse check and the slow MjpegStream::start of two callers never interleave. A
 * stream is always taken out of the map first and stopped outside m_mutex, so a blocking stop
 * never holds up find, status or start. A sweeper thread calls sweep once a second and stops
 * streams that have ended or gone unwatched.
 */
#include "preview/preview_streams.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "server/http.h"

namespace qx::preview {
namespace {

bool valid_stream_id(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

std::string new_stream_id() {
    auto* uuid = g_uuid_string_random();
    // Keeps the first 12 characters of the UUID text, which are hex digits and one '-', so the id
    // passes valid_stream_id.
    std::string id(uuid, 12);
    g_free(uuid);
    return id;
}

bool same_camera(const StreamSettings& a, const StreamSettings& b) {
    // Other settings fields play no part in reuse.
    return a.camera == b.camera && a.fps == b.fps && a.quality == b.quality;
}

} // namespace

PreviewStreams::PreviewStreams(app::ProcessRegistry& processes, std::chrono::seconds idle_timeout)
    : m_processes(processes), m_idle_timeout(idle_timeout),
      m_sweeper([this](std::stop_token stop) { sweep_loop(stop); }) {}

PreviewStreams::~PreviewStreams() {
    // The sweeper ends first, so it cannot stop streams while the map is being emptied.
    m_sweeper.request_stop();
    m_sweeper.join();
    std::map<std::string, std::shared_ptr<MjpegStream>> streams;
    {
        std::lock_guard lock(m_mutex);
        streams.swap(m_streams);
    }
    for (auto& [id, stream] : streams)
        stream->stop();
}

PreviewStreams::Started PreviewStreams::start(StreamSettings settings,
                                              const std::optional<std::string>& wanted_id) {
    if (wanted_id && !valid_stream_id(*wanted_id))
        throw http::HttpError(422, "stream_id must be 1 to 64 letters, digits, '-' or '_'");
    std::lock_guard starting(m_start_mutex);
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, stream] : m_streams) {
            if (!stream->running()) continue;
            // With an id, only that id's stream is reused, and only for the same camera settings;
            // without one, any running stream of the camera is reused.
            if ((wanted_id && id == *wanted_id && same_camera(stream->settings(), settings)) ||
                (!wanted_id && same_camera(stream->settings(), settings)))
                return {stream, true};
        }
    }
    // A wanted id in use for another camera is replaced: the page asks for its own id.
    if (wanted_id) stop(*wanted_id);
    auto stream = std::make_shared<MjpegStream>(wanted_id.value_or(new_stream_id()),
                                                std::move(settings), m_processes);
    // Runs outside m_mutex, so lookups are not blocked while the camera answers; when it throws,
    // the stream never enters the map.
    stream->start(); // throws when the camera does not answer
    std::lock_guard lock(m_mutex);
    m_streams[stream->id()] = stream;
    return {stream, false};
}

std::shared_ptr<MjpegStream> PreviewStreams::find(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_streams.find(id);
    return found == m_streams.end() ? nullptr : found->second;
}

bool PreviewStreams::stop(const std::string& id) {
    std::shared_ptr<MjpegStream> stream;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_streams.find(id);
        if (found == m_streams.end()) return false;
        stream = std::move(found->second);
        m_streams.erase(found);
    }
    stream->stop();
    return true;
}

nlohmann::json PreviewStreams::status() const {
    nlohmann::json streams = nlohmann::json::array();
    std::lock_guard lock(m_mutex);
    for (const auto& [id, stream] : m_streams)
        streams.push_back(stream->status());
    return {{"streams", streams},
            {"active_streams",
             std::count_if(m_streams.begin(), m_streams.end(),
                           [](const auto& entry) { return entry.second->running(); })},
            {"idle_timeout_seconds", m_idle_timeout.count()}};
}

void PreviewStreams::sweep_loop(std::stop_token stop) {
    std::mutex wait_mutex;
    std::unique_lock lock(wait_mutex);
    while (!stop.stop_requested()) {
        // The predicate is always false, so this waits the full second unless a stop is requested;
        // the local mutex exists only because the wait needs one.
        m_wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
        if (!stop.stop_requested()) sweep();
    }
}

void PreviewStreams::sweep() {
    std::vector<std::string> idle;
    auto now = MjpegStream::Clock::now();
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, stream] : m_streams) {
            auto since = stream->unwatched_since();
            // For example, with the 30 s default a stream unwatched for 31 s is stopped; an empty
            // unwatched_since never counts as idle.
            if (!stream->running() || (since && now - *since >= m_idle_timeout)) idle.push_back(id);
        }
    }
    for (const auto& id : idle)
        stop(id);
}

} // namespace qx::preview
