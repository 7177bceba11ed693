// The deployment history in the database: one row per started step, with its status,
// progress and step list. Rows are written by the engine and read by the history page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/database.h"

namespace qx::deploy {

inline constexpr const char* status_running = "running";
inline constexpr const char* status_completed = "completed";
inline constexpr const char* status_failed = "failed";
inline constexpr const char* interrupted_reason = "The service stopped while this deployment ran";

// Where a remote step ran; the password is never recorded.
struct RemoteEndpoint {
    std::string host;
    int port = 22;
    std::string username;
};

struct NewDeployment {
    std::string id;
    std::string solution_id;
    std::string preset_id; // empty: none
    std::string step_id;
    std::string step_name;
    std::string target; // empty: none
    std::optional<RemoteEndpoint> remote;
};

struct DeploymentRow {
    std::string id;
    std::string solution_id;
    std::string device_id;
    std::string status;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> current_step;
    int progress = 0;
    nlohmann::json steps;
    std::optional<std::string> error;
    std::string preset_id; // empty: none
    std::optional<RemoteEndpoint> remote;
};

class DeploymentRecords {
public:
    explicit DeploymentRecords(std::shared_ptr<store::Database> database);

    // Records a step that starts now as `running`.
    void create(const NewDeployment& deployment);
    void set_progress(const std::string& id, int progress, const std::string& current_step);
    // Ends a running record; the step list takes the same status. `produced` (an object)
    // is merged into each step entry: a completed step keeps the `inputs` it ran with and
    // the `outputs` it announced, so later visits can show and reuse them.
    void finish(const std::string& id, const std::string& status, const std::string& error,
                const nlohmann::json& produced = nullptr);
    // Records a previous run of the service left `running`: it stopped with them, so they
    // failed. Returns them as they were. Records for which `still_running` says true (another
    // process carries them out now) are left alone.
    std::vector<DeploymentRow>
    fail_interrupted(const std::function<bool(const std::string& id)>& still_running = nullptr);

    std::vector<DeploymentRow> list();
    std::optional<DeploymentRow> find(const std::string& id);
    // False when there is no such record.
    bool remove(const std::string& id);

private:
    std::shared_ptr<store::Database> m_database;
};

// Current UTC time as ISO 8601 with milliseconds ("2026-01-02T03:04:05.678Z").
std::string utc_now();

// A fresh random deployment id (32 hex digits).
std::string new_deployment_id();

} // namespace qx::deploy
