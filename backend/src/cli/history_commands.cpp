// `quorvex logs` and `quorvex history`: the deployment records and stored log streams,
// whoever ran them (the app or a command line).
#include <chrono>
#include <iostream>
#include <thread>

#include "app/context.h"
#include "cli/command_handlers.h"
#include "cli/interrupt_watch.h"
#include "cli/log_follower.h"
#include "cli/log_printer.h"
#include "deploy/records.h"

namespace qx::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 200ms;

nlohmann::json row_json(const deploy::DeploymentRow& row) {
    nlohmann::json entry = {
        {"id", row.id},
        {"solution_id", row.solution_id},
        {"step_id", row.device_id},
        {"preset_id", row.preset_id},
        {"status", row.status},
        {"progress", row.progress},
        {"started_at", row.started_at},
        {"finished_at", row.finished_at ? nlohmann::json(*row.finished_at) : nlohmann::json()},
        {"error", row.error ? nlohmann::json(*row.error) : nlohmann::json()}};
    if (row.remote)
        entry["remote"] = {{"host", row.remote->host},
                           {"port", row.remote->port},
                           {"username", row.remote->username}};
    return entry;
}

} // namespace

int show_logs(const Arguments& arguments, const app::Config& config) {
    if (arguments.positional.size() != 1) throw UsageError("give one deployment id");
    const auto& id = arguments.positional[0];
    app::Context ctx(config);
    deploy::DeploymentRecords records(ctx.database);
    auto row = records.find(id);
    if (!row) throw UsageError("unknown deployment '" + id + "' (quorvex history lists them)");

    LogFollower follower(ctx.database, id);
    const bool follow = arguments.flag("--follow");
    InterruptWatch interrupt;
    // Followed until the stream's end is stored, or the record has ended and nothing more
    // came for a while (a stream cut off by a crash has no end message).
    int quiet_polls_after_end = 0;
    while (true) {
        auto messages = follower.read_new();
        for (const auto& message : messages)
            if (message.value("type", "") == "log") std::cout << log_line(message) << "\n";
        std::cout.flush();
        if (!follow || follower.ended() || interrupt.requested()) break;
        if (messages.empty()) {
            row = records.find(id);
            if (!row || row->status != deploy::status_running)
                if (++quiet_polls_after_end > 5) break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    row = records.find(id);
    // Followed, the exit status tells how the deployment ended (for scripts).
    return follow && row && row->status == deploy::status_failed ? 1 : 0;
}

int show_history(const Arguments& arguments, const app::Config& config) {
    if (!arguments.positional.empty())
        throw UsageError("unexpected argument '" + arguments.positional[0] + "'");
    app::Context ctx(config);
    deploy::DeploymentRecords records(ctx.database);
    const auto rows = records.list();
    if (arguments.flag("--json")) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& row : rows)
            list.push_back(row_json(row));
        std::cout << list.dump(2) << "\n";
        return 0;
    }
    for (const auto& row : rows) {
        std::cout << row.id << "  " << row.started_at << "  " << row.status << "  "
                  << row.solution_id << "/" << row.device_id;
        if (row.error) std::cout << "  " << *row.error;
        std::cout << "\n";
    }
    return 0;
}

} // namespace qx::cli
