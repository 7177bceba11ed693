// One camera converted to MJPEG: a converter process (ffmpeg) reading the camera and
// writing JPEG frames, shared by every viewer of the stream. Each frame goes to each viewer
// as a part of a multipart/x-mixed-replace body; a viewer that cannot keep up skips frames
// rather than falling behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "app/process_registry.h"
#include "server/gobject_ptr.h"
#include "server/streamed_response.h"

namespace qx::preview {

struct StreamSettings {
    std::string camera; // checked rtsp:// or rtsps:// address
    int fps = 10;       // 1..30
    int quality = 5;    // JPEG quantiser, 2 (best) .. 31
    // How long the camera may take to connect and send its first frame.
    std::chrono::seconds connect_timeout{5};
};

// The converter's arguments for `settings` (never through a shell).
std::vector<std::string> converter_arguments(const StreamSettings& settings);

// The boundary of the multipart body viewers receive.
inline constexpr const char* frame_boundary = "frame";

class MjpegStream : public std::enable_shared_from_this<MjpegStream> {
public:
    using Clock = std::chrono::steady_clock;

    MjpegStream(std::string id, StreamSettings settings, app::ProcessRegistry& processes);
    ~MjpegStream(); // stops the converter
    MjpegStream(const MjpegStream&) = delete;
    MjpegStream& operator=(const MjpegStream&) = delete;

    // Starts the converter and waits for the first frame. Throws http::HttpError: 502 when
    // the converter cannot run or the camera refuses, 504 when nothing came in time.
    void start();
    // Ends the converter and every viewer's body. Safe to call more than once.
    void stop();

    // Main loop: sends the latest frame at once, then every new one.
    void add_viewer(std::shared_ptr<server::StreamedResponse> viewer);

    const std::string& id() const noexcept { return m_id; }
    const StreamSettings& settings() const noexcept { return m_settings; }
    bool running() const;
    std::size_t viewer_count() const;
    // When the last viewer left (or the stream started, before its first viewer); unset
    // while someone watches.
    std::optional<Clock::time_point> unwatched_since() const;
    nlohmann::json status() const;

private:
    void read_frames(); // converter output thread
    void read_errors(); // converter diagnostics thread
    void broadcast(std::string frame);
    // The last line of `diagnostics`, without the camera's credentials.
    std::string failure_text(std::string diagnostics) const;

    const std::string m_id;
    const StreamSettings m_settings;
    app::ProcessRegistry& m_processes;
    server::GObjectPtr<GSubprocess> m_process;
    pid_t m_pid = 0;
    std::thread m_output_thread;
    std::thread m_error_thread;

    mutable std::mutex m_mutex; // guards the fields below
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<server::StreamedResponse>> m_viewers;
    std::shared_ptr<const std::string> m_latest; // framed, ready for a new viewer
    std::uint64_t m_frames = 0;
    std::uint64_t m_dropped = 0; // frames a slow viewer skipped
    bool m_exited = false;
    bool m_stopping = false;
    std::string m_errors; // tail of the converter's diagnostics
    std::optional<Clock::time_point> m_unwatched_since = Clock::now();
    Clock::time_point m_started = Clock::now();
};

} // namespace qx::preview
