// `quorvex deploy`: the steps run one after another through the service's own engine and
// database (so they show in the app's history), with the log streamed to the terminal.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "app/context.h"
#include "cli/cli_setting.h"
#include "cli/command_handlers.h"
#include "cli/interrupt_watch.h"
#include "cli/log_follower.h"
#include "cli/log_printer.h"
#include "cli/run_request.h"
#include "deploy/engine.h"

namespace qx::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 100ms;

// The earlier completed deployments of the steps about to run, as "step (date)".
std::vector<std::string> earlier_deployments(deploy::DeploymentRecords& records,
                                             const RunRequest& request) {
    std::vector<std::string> found;
    std::set<std::string> seen;
    const auto& steps = request.step_ids;
    for (const auto& row : records.list()) // newest first: one entry per step
        if (row.solution_id == request.solution->id && row.status == deploy::status_completed &&
            std::find(steps.begin(), steps.end(), row.device_id) != steps.end() &&
            seen.insert(row.device_id).second)
            found.push_back(row.device_id + " (" + row.started_at + ")");
    return found;
}

// Asks on the terminal (standard input may carry the password); refuses without one.
void confirm_overwrite(const std::vector<std::string>& earlier) {
    std::string list;
    for (const auto& entry : earlier)
        list += (list.empty() ? "" : ", ") + entry;
    std::ifstream tty("/dev/tty");
    std::ofstream prompt("/dev/tty");
    if (!tty || !prompt)
        throw UsageError("already deployed: " + list + "; pass --yes to deploy again");
    prompt << "Already deployed: " << list << ".\nDeploy again and overwrite it? [y/N] ";
    prompt.flush();
    std::string answer;
    std::getline(tty, answer);
    if (answer != "y" && answer != "Y" && answer != "yes")
        throw UsageError("not deployed (answered no)");
}

} // namespace

int deploy_solution(const Arguments& arguments, const app::Config& config) {
    auto store = open_catalogue(config);
    const auto request = build_run_request(*store, arguments, password_from_stdin(arguments));

    app::Context ctx(config);
    deploy::DeploymentRecords records(ctx.database);
    if (auto earlier = earlier_deployments(records, request);
        !earlier.empty() && !arguments.flag("--yes"))
        confirm_overwrite(earlier);
    for (const auto& id : request.manual)
        std::cout << "Skipping " << id << ": a step done by hand (see quorvex show "
                  << request.solution->id << ")\n";

    InterruptWatch interrupt;
    auto hub = deploy::LogHub::create(ctx.database);
    // Interrupted records are the service's to recover: it may be running them right now.
    auto engine = std::make_unique<deploy::DeploymentEngine>(ctx, store, hub, false);
    const bool terminal = ::isatty(STDOUT_FILENO);
    for (const auto& step_id : request.step_ids) {
        const auto id = engine->start(step_body(request, step_id));
        std::cout << "Deploying " << step_id << " (deployment " << id << ")" << std::endl;
        LogFollower follower(ctx.database, id);
        LogPrinter printer(std::cout, terminal);
        bool stopped = false;
        while (!follower.ended()) {
            for (const auto& message : follower.read_new())
                printer.show(message);
            if (interrupt.requested() && !stopped) {
                printer.close();
                std::cerr << "Stopping " << step_id << "…" << std::endl;
                engine.reset(); // cancels the run and waits until it is recorded
                stopped = true;
                continue;
            }
            if (!follower.ended()) std::this_thread::sleep_for(kPollInterval);
        }
        printer.close();
        const auto row = records.find(id);
        if (stopped) {
            std::cerr << "quorvex deploy: stopped; deployment " << id << " is recorded as failed"
                      << std::endl;
            return 130;
        }
        if (!row || row->status != deploy::status_completed) {
            std::cerr << "quorvex deploy: step " << step_id << " failed: "
                      << (row && row->error ? *row->error : std::string("unknown reason"))
                      << std::endl;
            return 1;
        }
    }
    std::cout << "Deployed " << request.solution->id << std::endl;
    return 0;
}

} // namespace qx::cli
