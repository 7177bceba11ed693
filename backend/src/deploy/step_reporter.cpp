/*
 * Publishes a step's log lines, progress and events to the deployment's LogHub, passing texts
 * through scrub first. Under one mutex it remembers the last error line, the last standard-error
 * line and announced outputs, for the failure reason and the record.
 */
#include "deploy/step_reporter.h"

#include "common/ascii.h"

#include <algorithm>
#include <cctype>

#include "deploy/log_message.h"
#include "security/redact.h"

namespace qx::deploy {

StepReporter::StepReporter(std::shared_ptr<LogHub> hub, std::shared_ptr<DeploymentRecords> records,
                           std::string deployment_id, std::string step_id,
                           std::vector<std::string> secrets)
    : m_hub(std::move(hub)), m_records(std::move(records)),
      m_deployment_id(std::move(deployment_id)), m_step_id(std::move(step_id)),
      m_secrets(std::move(secrets)) {
    // Empty secrets are dropped, so an empty password masks nothing.
    std::erase_if(m_secrets, [](const std::string& secret) { return secret.empty(); });
    // Longest first, so a secret that contains another is replaced whole.
    std::sort(m_secrets.begin(), m_secrets.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string StepReporter::scrub(std::string_view text) const {
    std::string result = security::mask_values(std::string(text), m_secrets);
    // The patterns are costly; only text naming a secret can match them.
    std::string lowered = ascii_lower(result);
    // Example: "QX_TOKEN=abc" qualifies through "qx_" and gets pattern redaction.
    bool may_hold_secret = security::is_secret_name(lowered) ||
                           lowered.find("bearer") != std::string::npos ||
                           lowered.find("qx_") != std::string::npos;
    return may_hold_secret ? security::redact_text(result) : result;
}

void StepReporter::log(std::string_view level, std::string_view message) {
    lines(level, {std::string(message)});
}

void StepReporter::lines(std::string_view level, const std::vector<std::string>& texts,
                         bool from_stderr) {
    if (texts.empty()) return;
    std::vector<std::string> messages;
    messages.reserve(texts.size());
    // All lines of one call share a single timestamp.
    const auto now = utc_now();
    std::string last;
    for (const auto& text : texts) {
        last = scrub(text);
        messages.push_back(log_message_json(level, last, now));
    }
    // Only the batch's last line is kept. An error-level batch sets m_last_error, and any other
    // standard-error batch sets m_last_stderr, which last_error uses only while no error line
    // exists.
    if (level == "error" || from_stderr) {
        std::lock_guard lock(m_mutex);
        (level == "error" ? m_last_error : m_last_stderr) = last;
    }
    m_hub->publish_texts(m_deployment_id, std::move(messages));
}

void StepReporter::progress(int percent, std::string_view stage, std::string_view message) {
    // Out-of-range values are clamped, e.g. 150 becomes 100 and -5 becomes 0.
    percent = std::clamp(percent, 0, 100);
    m_records->set_progress(m_deployment_id, percent, std::string(stage));
    // In the message, the stage travels as step_id and this reporter's step id as device_id.
    m_hub->publish(m_deployment_id, {{{"type", "progress"},
                                      {"progress", percent},
                                      {"step_id", stage},
                                      {"device_id", m_step_id},
                                      {"message", scrub(message)}}});
}

void StepReporter::event(nlohmann::json message) {
    if (message.contains("message") && message["message"].is_string())
        message["message"] = scrub(message["message"].get<std::string>());
    // Overwrites any device_id the caller put in the message.
    message["device_id"] = m_step_id;
    m_hub->publish(m_deployment_id, {std::move(message)});
}

void StepReporter::output(const std::string& name, std::string_view value) {
    // Scrubbing happens outside the lock; only the map update is guarded.
    auto scrubbed = scrub(value);
    std::lock_guard lock(m_mutex);
    m_outputs[name] = std::move(scrubbed);
}

nlohmann::json StepReporter::outputs() const {
    std::lock_guard lock(m_mutex);
    return m_outputs;
}

std::string StepReporter::last_error() const {
    std::lock_guard lock(m_mutex);
    return m_last_error.empty() ? m_last_stderr : m_last_error;
}

} // namespace qx::deploy
