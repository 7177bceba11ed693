// What an executor tells the world while it runs a step: log lines, progress and events
// go to the deployment's log stream (stored and sent live), progress also to the record.
// Every text passes the scrubber first, so secrets given for this run never leave it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "deploy/log_hub.h"
#include "deploy/records.h"

namespace qx::deploy {

class StepReporter {
public:
    StepReporter(std::shared_ptr<LogHub> hub, std::shared_ptr<DeploymentRecords> records,
                 std::string deployment_id, std::string step_id, std::vector<std::string> secrets);

    void log(std::string_view level, std::string_view message);
    // `from_stderr`: the lines are a program's error output (the failure reason falls
    // back to the last of them when none reads like an error).
    void lines(std::string_view level, const std::vector<std::string>& texts,
               bool from_stderr = false);
    void progress(int percent, std::string_view stage, std::string_view message);
    // Any other message of the stream (`device_started`, `pre_check_passed`, …).
    void event(nlohmann::json message);
    // A value the step produced (an address, an id), kept with the deployment record.
    void output(const std::string& name, std::string_view value);
    nlohmann::json outputs() const;

    // Secrets replaced by "***", then anything that looks like a secret assignment.
    std::string scrub(std::string_view text) const;
    // The last error-level line logged, else the last error output line (for the failure
    // reason); empty when none.
    std::string last_error() const;

    const std::string& deployment_id() const noexcept { return m_deployment_id; }
    const std::string& step_id() const noexcept { return m_step_id; }

private:
    std::shared_ptr<LogHub> m_hub;
    std::shared_ptr<DeploymentRecords> m_records;
    std::string m_deployment_id;
    std::string m_step_id;
    std::vector<std::string> m_secrets;
    mutable std::mutex m_mutex;
    std::string m_last_error;
    std::string m_last_stderr;
    nlohmann::json m_outputs = nlohmann::json::object();
};

} // namespace qx::deploy
