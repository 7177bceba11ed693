// One restore as the page follows it: status (running, completed, failed), progress 0-100,
// the current step, a message, the error and the log. Secrets given at the start (an SSH
// password) are masked in every log line and message. Thread-safe: the restore's thread
// writes, status requests read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::restore {

class Operation {
public:
    Operation(std::string id, std::string device_type, std::vector<std::string> secrets);

    const std::string& id() const noexcept { return m_id; }
    void log(const std::string& level, const std::string& message);
    void begin_step(const std::string& name);
    void set_progress(double percent);
    void complete(const std::string& message);
    void fail(const std::string& error);
    bool running() const;
    // {id, device_type, status, progress, message, current_step, error, logs:[{level,
    // timestamp, message}]}
    nlohmann::json status() const;

private:
    std::string redact(std::string text) const;

    const std::string m_id;
    const std::string m_device_type;
    const std::vector<std::string> m_secrets;
    mutable std::mutex m_mutex;
    std::string m_status = "running";
    int m_progress = 0;
    std::string m_message;
    std::string m_current_step;
    std::string m_error;
    nlohmann::json m_logs = nlohmann::json::array();
};

} // namespace qx::restore
