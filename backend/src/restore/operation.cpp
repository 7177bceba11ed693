/*
 * Keeps one restore's state behind a single mutex. log appends a timestamped, redacted entry.
 * begin_step, set_progress, complete and fail update the fields the page reads. status copies all
 * of them into JSON under the same lock.
 */
#include "restore/operation.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace qx::restore {
namespace {

constexpr std::size_t kMaxLogEntries = 2000;

// UTC time with milliseconds, in the form YYYY-MM-DDTHH:MM:SS.mmmZ.
std::string utc_now() {
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis.count()));
    return text;
}

} // namespace

Operation::Operation(std::string id, std::string device_type, std::vector<std::string> secrets)
    : m_id(std::move(id)), m_device_type(std::move(device_type)), m_secrets(std::move(secrets)) {}

std::string Operation::redact(std::string text) const {
    for (const auto& secret : m_secrets) {
        if (secret.empty()) continue;
        // Each search resumes past the eight inserted asterisks, so the mask itself is not
        // searched again; each non-empty secret is replaced in turn.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
            text.replace(at, secret.size(), "********");
    }
    return text;
}

void Operation::log(const std::string& level, const std::string& message) {
    std::lock_guard lock(m_mutex);
    // A long restore keeps its newest lines.
    if (m_logs.size() >= kMaxLogEntries) m_logs.erase(m_logs.begin());
    // The message is masked before it is stored, and the oldest entry was dropped above once 2000
    // were kept.
    m_logs.push_back({{"level", level}, {"timestamp", utc_now()}, {"message", redact(message)}});
}

void Operation::begin_step(const std::string& name) {
    {
        std::lock_guard lock(m_mutex);
        m_current_step = name;
        m_message = name;
    }
    // log takes m_mutex itself, so it runs after the scoped lock is released; calling it inside
    // the block would deadlock on the non-recursive mutex.
    log("info", name);
}

void Operation::set_progress(double percent) {
    // Truncated, clamped and kept monotonic: 42.7 gives 42, 150 gives 99, and a later 30 leaves
    // 42.
    std::lock_guard lock(m_mutex);
    // Never backwards, and 100 only when done.
    m_progress = std::max(m_progress, std::clamp(static_cast<int>(percent), 0, 99));
}

void Operation::complete(const std::string& message) {
    // Logged before locking, for the same reason as in begin_step.
    log("success", message);
    std::lock_guard lock(m_mutex);
    m_status = "completed";
    m_progress = 100;
    m_message = message;
}

void Operation::fail(const std::string& error) {
    log("error", error);
    std::lock_guard lock(m_mutex);
    m_status = "failed";
    // The error is masked again here, because the status fields show it outside the log.
    m_error = redact(error);
    m_message = m_error;
}

bool Operation::running() const {
    std::lock_guard lock(m_mutex);
    return m_status == "running";
}

nlohmann::json Operation::status() const {
    std::lock_guard lock(m_mutex);
    // An empty error is reported as null rather than "".
    return {{"id", m_id},
            {"device_type", m_device_type},
            {"status", m_status},
            {"progress", m_progress},
            {"message", m_message},
            {"current_step", m_current_step},
            {"error", m_error.empty() ? nlohmann::json(nullptr) : nlohmann::json(m_error)},
            {"logs", m_logs}};
}

} // namespace qx::restore
