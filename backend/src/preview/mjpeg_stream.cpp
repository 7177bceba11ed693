/*
 * Runs one ffmpeg converter per camera and fans its JPEG frames out to HTTP viewers. start spawns
 * the converter in its own process group and starts two threads. The output thread feeds a
 * MultipartJpegReader, whose frames broadcast frames once and writes to every viewer. The
 * diagnostics thread keeps the tail of stderr. m_mutex and m_changed link these threads: a new
 * frame or the converter's exit wakes start and stop, which wait for them.
 */
#include "preview/mjpeg_stream.h"

#include <signal.h>

#include <algorithm>

#include <spdlog/spdlog.h>

#include "preview/camera_address.h"
#include "preview/multipart_jpeg_reader.h"
#include "server/http.h"

namespace qx::preview {
namespace {

using namespace std::chrono_literals;

constexpr auto kTermGrace = 2s;
// Only this much of stderr is kept; failure_text then reports its last line.
constexpr std::size_t kErrorTail = 2048;
// Beyond the converter's own socket timeout, how long start() waits for a first frame of
// a camera that connected but sends nothing.
constexpr auto kFirstFrameMargin = 5s;

// A 5000-byte JPEG becomes "--frame", a Content-Type header and "Content-Length: 5000", a blank
// line, the bytes and a closing CRLF; the 96 spare bytes cover this framing.
std::string framed(const std::string& jpeg) {
    std::string part;
    part.reserve(jpeg.size() + 96);
    part += "--";
    part += frame_boundary;
    part += "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
            "\r\n\r\n";
    part += jpeg;
    part += "\r\n";
    return part;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // The search resumes past the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::vector<std::string> converter_arguments(const StreamSettings& settings) {
    // ffmpeg's -timeout is in microseconds: a 5 s connect_timeout becomes "5000000".
    auto timeout_us =
        std::chrono::duration_cast<std::chrono::microseconds>(settings.connect_timeout);
    return {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
            // Only the camera's own protocols: no files, pipes or other URLs, even from
            // inside the stream's description.
            "-protocol_whitelist", "rtsp,rtsps,tcp,tls", "-rtsp_transport", "tcp", "-timeout",
            std::to_string(timeout_us.count()), "-i", settings.camera, "-an", "-vf",
            "fps=" + std::to_string(settings.fps), "-q:v", std::to_string(settings.quality), "-f",
            "mpjpeg", "pipe:1"};
}

MjpegStream::MjpegStream(std::string id, StreamSettings settings, app::ProcessRegistry& processes)
    : m_id(std::move(id)), m_settings(std::move(settings)), m_processes(processes) {}

MjpegStream::~MjpegStream() {
    stop();
}

void MjpegStream::start() {
    auto launcher = server::adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    // stdin is /dev/null and the child leads its own process group, so stop can signal the
    // converter and whatever it starts through the negated pid.
    g_subprocess_launcher_set_stdin_file_path(launcher.get(), "/dev/null");
    g_subprocess_launcher_set_child_setup(
        launcher.get(), &app::ProcessRegistry::become_group_leader, nullptr, nullptr);
    auto arguments = converter_arguments(m_settings);
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* raw = nullptr;
    m_process = server::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw));
    server::GErrorPtr error(raw);
    // After a failed spawn m_exited makes running false and makes add_viewer refuse viewers; m_pid
    // stays 0, so stop signals nothing.
    if (!m_process) {
        {
            std::lock_guard lock(m_mutex);
            m_exited = true;
        }
        throw http::HttpError(502, std::string("Cannot run ffmpeg to convert the stream: ") +
                                       (error ? error->message : "unknown error"));
    }
    // The subprocess identifier is the child's pid as decimal text; every kill targets it negated,
    // reaching the whole group.
    m_pid = std::stoi(g_subprocess_get_identifier(m_process.get()));
    m_processes.track(m_pid);
    spdlog::info("preview stream {}: converting {}", m_id,
                 redacted_camera_address(m_settings.camera));
    // The threads start only once m_pid is set, because read_frames signals -m_pid when the output
    // cannot be parsed.
    m_output_thread = std::thread([this] { read_frames(); });
    m_error_thread = std::thread([this] { read_errors(); });

    std::unique_lock lock(m_mutex);
    // Waits for a first frame or the converter's exit; with a 5 s connect_timeout that is at most
    // 10 s. answered is false only on timeout.
    bool answered = m_changed.wait_for(lock, m_settings.connect_timeout + kFirstFrameMargin,
                                       [this] { return m_frames > 0 || m_exited; });
    if (m_frames > 0) return;
    lock.unlock();
    // The diagnostics thread may still be taking in the converter's last words.
    if (answered && m_error_thread.joinable()) m_error_thread.join();
    std::string reason;
    {
        std::lock_guard relock(m_mutex);
        reason = failure_text(m_errors);
    }
    // stop runs before the throw, so a failed start leaves no process, thread or viewer behind.
    stop();
    if (!answered)
        throw http::HttpError(
            504, "The camera sent no picture within " +
                     std::to_string((m_settings.connect_timeout + kFirstFrameMargin).count()) +
                     " s");
    throw http::HttpError(502, "The camera stream could not be opened" +
                                   (reason.empty() ? std::string() : ": " + reason));
}

void MjpegStream::stop() {
    std::vector<std::shared_ptr<server::StreamedResponse>> viewers;
    {
        std::unique_lock lock(m_mutex);
        // m_stopping makes add_viewer refuse newcomers and keeps read_frames from warning about an
        // exit that was asked for.
        m_stopping = true;
        viewers.swap(m_viewers);
        if (m_pid > 0 && !m_exited) {
            ::kill(-m_pid, SIGTERM);
            // wait_for releases m_mutex so read_frames can record the exit; if 2 s pass without
            // it, the group gets SIGKILL.
            if (!m_changed.wait_for(lock, kTermGrace, [this] { return m_exited; }))
                ::kill(-m_pid, SIGKILL);
        }
    }
    // Viewers are finished after the lock is released; the on_closed handler set in add_viewer
    // takes m_mutex too.
    for (auto& viewer : viewers)
        viewer->finish();
    if (m_output_thread.joinable()) m_output_thread.join();
    if (m_error_thread.joinable()) m_error_thread.join();
    // Resetting m_pid to 0 makes a second stop, such as the destructor's after a failed start,
    // skip this block.
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL); // whatever it started in its group
        m_processes.forget(m_pid);
        spdlog::info("preview stream {}: stopped", m_id);
        m_pid = 0;
    }
}

void MjpegStream::read_frames() {
    GInputStream* output = g_subprocess_get_stdout_pipe(m_process.get());
    // Each complete frame the reader finds goes to broadcast on this thread.
    MultipartJpegReader reader([this](std::string frame) { broadcast(std::move(frame)); });
    std::string buffer(64 * 1024, '\0');
    while (true) {
        gssize count = g_input_stream_read(output, buffer.data(), buffer.size(), nullptr, nullptr);
        // A read of 0 is end of output and a negative one is an error; either ends the loop.
        if (count <= 0) break;
        // When feed rejects the bytes, the group gets SIGTERM and the code below waits for the
        // exit.
        if (!reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            spdlog::warn("preview stream {}: unexpected converter output, stopping", m_id);
            ::kill(-m_pid, SIGTERM);
            break;
        }
    }
    // The converter is reaped before m_exited is set, so a waiting start or stop sees an exit that
    // has already happened.
    g_subprocess_wait(m_process.get(), nullptr, nullptr);
    std::vector<std::shared_ptr<server::StreamedResponse>> viewers;
    {
        std::lock_guard lock(m_mutex);
        m_exited = true;
        viewers.swap(m_viewers);
        // An exit during stop is expected; only an exit nobody asked for is logged with the
        // converter's last line.
        if (!m_stopping)
            spdlog::warn("preview stream {}: the converter ended: {}", m_id,
                         failure_text(m_errors));
    }
    m_changed.notify_all();
    for (auto& viewer : viewers)
        viewer->finish();
}

void MjpegStream::read_errors() {
    GInputStream* errors = g_subprocess_get_stderr_pipe(m_process.get());
    char buffer[1024];
    while (true) {
        gssize count = g_input_stream_read(errors, buffer, sizeof buffer, nullptr, nullptr);
        if (count <= 0) break;
        std::lock_guard lock(m_mutex);
        m_errors.append(buffer, static_cast<std::size_t>(count));
        // Keeps the newest 2048 bytes: holding 2000 and reading 1024 gives 3024, so the first 976
        // are erased.
        if (m_errors.size() > kErrorTail) m_errors.erase(0, m_errors.size() - kErrorTail);
    }
}

std::string MjpegStream::failure_text(std::string text) const {
    // Trailing CR and LF go first so that the last non-empty line is kept: "a\nb\n" gives "b".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (auto line = text.rfind('\n'); line != std::string::npos) text.erase(0, line + 1);
    // Wherever the converter echoed the camera address, its credentials are masked.
    return replace_all(text, m_settings.camera, redacted_camera_address(m_settings.camera));
}

void MjpegStream::broadcast(std::string frame) {
    // The frame is framed once and shared, so every viewer and m_latest refer to the same bytes.
    auto part = std::make_shared<const std::string>(framed(frame));
    std::vector<std::shared_ptr<server::StreamedResponse>> viewers;
    {
        std::lock_guard lock(m_mutex);
        m_latest = part;
        // The count and the notify wake start, which waits for m_frames to become positive.
        ++m_frames;
        viewers = m_viewers;
    }
    m_changed.notify_all();
    std::uint64_t skipped = 0;
    for (auto& viewer : viewers) {
        // More than one frame still waiting: this viewer is behind, a newer frame is better
        // than a late one.
        if (viewer->queued_bytes() > part->size()) {
            ++skipped;
            continue;
        }
        // A write refused because the viewer's queue is full also counts as a dropped frame.
        if (viewer->write(*part) == server::StreamedResponse::WriteResult::full) ++skipped;
    }
    // m_dropped is updated once per broadcast under the lock, not once per viewer.
    if (skipped) {
        std::lock_guard lock(m_mutex);
        m_dropped += skipped;
    }
}

void MjpegStream::add_viewer(std::shared_ptr<server::StreamedResponse> viewer) {
    std::shared_ptr<const std::string> latest;
    {
        std::lock_guard lock(m_mutex);
        // A viewer arriving after the converter ended or after stop began is finished at once,
        // with no frames.
        if (m_exited || m_stopping) {
            viewer->finish();
            return;
        }
        m_viewers.push_back(viewer);
        m_unwatched_since.reset();
        latest = m_latest;
    }
    // The viewer may outlive the stream (its body ends after a stop), hence weak links.
    std::weak_ptr<server::StreamedResponse> weak_viewer = viewer;
    // weak_from_this is empty when no shared_ptr owns the stream, and the closed handler then does
    // nothing.
    std::weak_ptr<MjpegStream> weak_stream = weak_from_this();
    viewer->on_closed([weak_stream, weak_viewer] {
        auto stream = weak_stream.lock();
        if (!stream) return;
        std::lock_guard lock(stream->m_mutex);
        auto gone = weak_viewer.lock();
        std::erase_if(stream->m_viewers, [&](const auto& other) { return other == gone; });
        // Losing the last viewer starts the unwatched time that unwatched_since reports.
        if (stream->m_viewers.empty()) stream->m_unwatched_since = Clock::now();
    });
    // Written outside the lock, the latest frame gives a new viewer a picture without waiting for
    // the next one.
    if (latest) viewer->write(*latest);
}

bool MjpegStream::running() const {
    std::lock_guard lock(m_mutex);
    return m_pid > 0 && !m_exited && !m_stopping;
}

std::size_t MjpegStream::viewer_count() const {
    std::lock_guard lock(m_mutex);
    return m_viewers.size();
}

std::optional<MjpegStream::Clock::time_point> MjpegStream::unwatched_since() const {
    std::lock_guard lock(m_mutex);
    return m_unwatched_since;
}

nlohmann::json MjpegStream::status() const {
    std::lock_guard lock(m_mutex);
    // Uptime counts from construction, not from the first frame.
    auto uptime = std::chrono::duration<double>(Clock::now() - m_started).count();
    return {{"stream_id", m_id},
            {"running", m_pid > 0 && !m_exited && !m_stopping},
            {"rtsp_url", redacted_camera_address(m_settings.camera)},
            {"fps", m_settings.fps},
            {"quality", m_settings.quality},
            {"viewers", m_viewers.size()},
            {"frames", m_frames},
            {"dropped_frames", m_dropped},
            {"uptime_seconds", uptime}};
}

} // namespace qx::preview
