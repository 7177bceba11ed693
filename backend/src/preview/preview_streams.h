// The MJPEG streams of the service, by id. Viewers of one camera share one converter: a
// start for a camera that is already converted with the same settings (or with the id of a
// running stream) returns that stream. A stream nobody watches for `idle_timeout` stops by
// itself, as does one whose converter has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/process_registry.h"
#include "preview/mjpeg_stream.h"

namespace qx::preview {

class PreviewStreams {
public:
    explicit PreviewStreams(app::ProcessRegistry& processes,
                            std::chrono::seconds idle_timeout = std::chrono::seconds(30));
    ~PreviewStreams(); // stops every stream
    PreviewStreams(const PreviewStreams&) = delete;
    PreviewStreams& operator=(const PreviewStreams&) = delete;

    struct Started {
        std::shared_ptr<MjpegStream> stream;
        bool shared = false; // an existing stream was reused
    };
    // Blocks until the first frame (see MjpegStream::start). `wanted_id`, when given, must
    // be 1..64 letters, digits, '-' or '_' (HttpError 422 otherwise).
    Started start(StreamSettings settings, const std::optional<std::string>& wanted_id);
    std::shared_ptr<MjpegStream> find(const std::string& id) const;
    // False when there is no such stream.
    bool stop(const std::string& id);
    nlohmann::json status() const;

private:
    void sweep_loop(std::stop_token stop);
    void sweep();

    app::ProcessRegistry& m_processes;
    const std::chrono::seconds m_idle_timeout;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<MjpegStream>> m_streams;
    std::mutex m_start_mutex; // one start at a time, so two viewers never start one camera twice
    std::condition_variable_any m_wake;
    std::jthread m_sweeper; // last: stops before the members above go
};

} // namespace qx::preview
