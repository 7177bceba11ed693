// Starts deployments: checks the request, records the run, and carries the step out on a
// thread of its own (deployments last minutes; they must not hold the request workers).
// Shutdown cancels what runs and waits for it.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "deploy/log_hub.h"
#include "deploy/records.h"
#include "deploy/run_lock.h"
#include "deploy/step_plan.h"
#include "solutions/store.h"

namespace qx::deploy {

class DeploymentEngine {
public:
    // Records left `running` by an earlier run of the service are marked failed, unless
    // `recover_interrupted` is false: a command-line run shares the database with a service
    // that may be running those deployments right now.
    DeploymentEngine(app::Context& ctx, std::shared_ptr<solutions::SolutionStore> store,
                     std::shared_ptr<LogHub> hub, bool recover_interrupted = true);
    ~DeploymentEngine();
    DeploymentEngine(const DeploymentEngine&) = delete;
    DeploymentEngine& operator=(const DeploymentEngine&) = delete;

    // Returns the new deployment's id; throws http::HttpError when the step cannot run.
    std::string start(const nlohmann::json& body);

    DeploymentRecords& records() { return *m_records; }
    LogHub& hub() { return *m_hub; }

private:
    struct Run {
        std::unique_ptr<RunLock> lock; // tells other processes this run is alive
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void run(StepPlan plan, std::string id);
    void reap_finished();

    app::Context& m_ctx;
    std::shared_ptr<solutions::SolutionStore> m_store;
    std::shared_ptr<LogHub> m_hub;
    std::shared_ptr<DeploymentRecords> m_records;
    std::atomic<bool> m_cancel{false};
    std::mutex m_mutex;
    std::list<Run> m_runs;
};

// Where the locks of the runs in progress are kept.
std::filesystem::path run_locks_dir(const app::Config& config);

// Where remembered SSH host keys are kept.
std::filesystem::path known_hosts_file(const app::Config& config);

} // namespace qx::deploy
