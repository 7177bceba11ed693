/*
 * Maps rows of the deployments table to DeploymentRow values and writes them. create inserts a
 * running row with a one-entry step list. set_progress updates only running rows. finish rewrites
 * every step's status inside a transaction, and fail_interrupted uses it to close rows left
 * running or pending. remove deletes a deployment together with its old message rows. The file
 * also provides UTC timestamps and random hex ids.
 */
#include "deploy/records.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace qx::deploy {
namespace {

// The column order here fixes the indexes that to_row reads, so the two must change together.
constexpr const char* kColumns =
    "SELECT id, solution_id, device_id, status, started_at, finished_at, current_step, "
    "progress, steps, error, preset_id, remote_host, remote_port, remote_user FROM deployments";

DeploymentRow to_row(const store::Row& row) {
    DeploymentRow result;
    result.id = row.text(0);
    result.solution_id = row.text(1);
    result.device_id = row.text(2);
    result.status = row.text(3);
    result.started_at = row.text(4);
    result.finished_at = row.optional_text(5);
    result.current_step = row.optional_text(6);
    result.progress = static_cast<int>(row.integer(7));
    // The parse does not throw, so a malformed or non-array steps column becomes an empty array.
    result.steps = nlohmann::json::parse(row.text(8), nullptr, false);
    if (!result.steps.is_array()) result.steps = nlohmann::json::array();
    result.error = row.optional_text(9);
    result.preset_id = row.text(10);
    // The remote columns are NULL for a local run, and a non-NULL host selects the endpoint.
    if (!row.is_null(11))
        result.remote =
            RemoteEndpoint{row.text(11), static_cast<int>(row.integer(12)), row.text(13)};
    return result;
}

std::string step_list(const std::string& id, const std::string& name, const std::string& status) {
    // Builds an array of one object, such as [{"id":"s1","name":"Build","status":"running"}].
    return nlohmann::json::array({{{"id", id}, {"name", name}, {"status", status}}}).dump();
}

} // namespace

std::string utc_now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The remainder of the epoch milliseconds gives the fraction; for example, 1700000000123 gives
    // 123.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    // gmtime_r gives UTC without the shared static buffer that gmtime uses.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string new_deployment_id() {
    unsigned char bytes[16];
    // Throws rather than producing an id from unfilled bytes.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        // High nibble first, then low nibble, so 16 bytes give 32 lowercase hex digits.
        id += hex[byte >> 4];
        id += hex[byte & 0xf];
    }
    return id;
}

DeploymentRecords::DeploymentRecords(std::shared_ptr<store::Database> database)
    : m_database(std::move(database)) {}

void DeploymentRecords::create(const NewDeployment& d) {
    // Empty strings become SQL NULL.
    auto optional = [](const std::string& text) -> store::Value {
        if (text.empty()) return nullptr;
        return text;
    };
    // step_id fills device_id, current_step and step_id alike. Progress starts at 0, and the three
    // remote columns are either all set or all NULL.
    m_database->exec(
        "INSERT INTO deployments (id, solution_id, preset_id, device_id, status, started_at, "
        "current_step, progress, steps, step_id, target, remote_host, remote_port, remote_user) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)",
        {d.id, d.solution_id, optional(d.preset_id), d.step_id, std::string(status_running),
         utc_now(), d.step_id, step_list(d.step_id, d.step_name, status_running), d.step_id,
         optional(d.target), d.remote ? store::Value(d.remote->host) : nullptr,
         d.remote ? store::Value(std::int64_t(d.remote->port)) : nullptr,
         d.remote ? store::Value(d.remote->username) : nullptr});
}

void DeploymentRecords::set_progress(const std::string& id, int progress,
                                     const std::string& current_step) {
    // The status guard leaves a finished row's progress untouched.
    m_database->exec("UPDATE deployments SET progress = ?, current_step = ? WHERE id = ? AND "
                     "status = ?",
                     {std::int64_t(progress), current_step, id, std::string(status_running)});
}

void DeploymentRecords::finish(const std::string& id, const std::string& status,
                               const std::string& error, const nlohmann::json& produced) {
    // find and the UPDATE run in one transaction, so the new step list is built from the row as it
    // stands when it is written.
    m_database->transaction([&] {
        auto row = find(id);
        if (!row) return;
        nlohmann::json steps = row->steps;
        for (auto& step : steps) {
            step["status"] = status;
            // update overwrites keys with the same name; for example, produced {"outputs":{...}}
            // adds outputs to every step.
            if (produced.is_object()) step.update(produced);
        }
        store::Value reason = nullptr;
        if (!error.empty()) reason = error;
        // Progress becomes 100 only for completed and is otherwise kept. An empty error is stored
        // as NULL.
        m_database->exec("UPDATE deployments SET status = ?, finished_at = ?, steps = ?, "
                         "progress = CASE WHEN ? = 'completed' THEN 100 ELSE progress END, "
                         "error = ? WHERE id = ?",
                         {status, utc_now(), steps.dump(), status, reason, id});
    });
}

std::vector<DeploymentRow> DeploymentRecords::fail_interrupted(
    const std::function<bool(const std::string& id)>& still_running) {
    return m_database->transaction([&] {
        std::vector<DeploymentRow> interrupted;
        for (const auto& row :
             m_database->query(std::string(kColumns) + " WHERE status IN (?, ?)",
                               {std::string(status_running), std::string("pending")})) {
            auto record = to_row(row);
            // With no still_running given, every running or pending row is failed.
            if (still_running && still_running(record.id)) continue;
            interrupted.push_back(std::move(record));
            // The record keeps its values from before finish marked it failed.
            finish(interrupted.back().id, status_failed, interrupted_reason);
        }
        return interrupted;
    });
}

std::vector<DeploymentRow> DeploymentRecords::list() {
    std::vector<DeploymentRow> rows;
    for (const auto& row :
         m_database->query(std::string(kColumns) + " ORDER BY started_at DESC, rowid DESC"))
        rows.push_back(to_row(row));
    return rows;
}

std::optional<DeploymentRow> DeploymentRecords::find(const std::string& id) {
    auto row = m_database->query_one(std::string(kColumns) + " WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return to_row(*row);
}

bool DeploymentRecords::remove(const std::string& id) {
    return m_database->transaction([&] {
        // The old per-message rows go first, in the same transaction. The result reports only
        // whether a deployment row was deleted.
        m_database->exec("DELETE FROM deployment_messages WHERE deployment_id = ?", {id});
        return m_database->exec("DELETE FROM deployments WHERE id = ?", {id}) > 0;
    });
}

} // namespace qx::deploy
