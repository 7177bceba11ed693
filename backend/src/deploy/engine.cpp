/*
 * Turns a deployment request into a recorded run and carries it out on a thread of its own. start
 * plans the step, creates the record and the log channel, and publishes the opening events. It
 * then hands the plan to a thread whose run executes the step on the local machine or over SSH,
 * records the outcome and ends the stream through publish_end. All runs share one cancel flag,
 * which the destructor sets before joining their threads. Finished threads are joined and removed
 * on the next start.
 */
#include "deploy/engine.h"

#include <spdlog/spdlog.h>

#include "deploy/step_context.h"
#include "security/redact.h"
#include "solutions/store.h"

namespace qx::deploy {

std::filesystem::path known_hosts_file(const app::Config& config) {
    return config.data_dir / "ssh" / "known_hosts";
}

std::filesystem::path run_locks_dir(const app::Config& config) {
    return config.data_dir / "deployments" / "running";
}

namespace {

// The messages that end every deployment's stream; a failed status carries the reason.
void publish_end(StepReporter& reporter, bool ok, const std::string& reason = "") {
    // Success sets progress to 100; a failure carries a message only when a reason is given, so an
    // empty reason leaves the field out.
    const char* status = ok ? status_completed : status_failed;
    nlohmann::json final_status = {{"type", "status"}, {"status", status}};
    if (ok) final_status["progress"] = 100;
    if (!ok && !reason.empty()) final_status["message"] = reason;
    reporter.event(std::move(final_status));
    reporter.event({{"type", "device_completed"}, {"status", status}});
    reporter.event({{"type", "deployment_completed"}, {"status", status}});
}

// What a completed step leaves for later visits: the values it ran with (never a password)
// and the values it announced.
nlohmann::json produced_by(const StepPlan& plan, const StepReporter& reporter) {
    nlohmann::json inputs = nlohmann::json::object();
    if (plan.ssh) {
        inputs["host"] = plan.ssh->host;
        inputs["port"] = plan.ssh->port;
        inputs["username"] = plan.ssh->username;
    }
    if (!plan.target_id.empty()) inputs["target"] = plan.target_id;
    // Inputs named in secret_inputs are left out; every other value is passed through the
    // reporter's scrub before it is kept.
    for (const auto& [id, value] : plan.inputs)
        if (!plan.secret_inputs.contains(id)) inputs[id] = reporter.scrub(value);
    return {{"inputs", std::move(inputs)}, {"outputs", reporter.outputs()}};
}

} // namespace

DeploymentEngine::DeploymentEngine(app::Context& ctx,
                                   std::shared_ptr<solutions::SolutionStore> store,
                                   std::shared_ptr<LogHub> hub, bool recover_interrupted)
    : m_ctx(ctx), m_store(std::move(store)), m_hub(std::move(hub)),
      m_records(std::make_shared<DeploymentRecords>(ctx.database)) {
    // With recovery off, records marked running are left as they are.
    if (!recover_interrupted) return;
    // Their streams end as any failed run does, so a page that reconnects learns why.
    // A record another process (a command-line deployment) is still running is its own.
    const auto locks = run_locks_dir(ctx.config);
    // fail_interrupted gets a test of whether the run lock for an id is held under the locks
    // directory. Each row it returns is reopened after its stored messages, then given an error
    // line and the end events.
    for (const auto& row : m_records->fail_interrupted(
             [&](const std::string& id) { return run_lock_held(locks, id); })) {
        spdlog::warn("deployment {} was running when the service stopped; marked failed", row.id);
        m_hub->resume(row.id);
        StepReporter reporter(m_hub, m_records, row.id, row.device_id, {});
        reporter.log("error", std::string("Deployment failed: ") + interrupted_reason);
        publish_end(reporter, false, interrupted_reason);
        m_hub->finish(row.id);
    }
}

DeploymentEngine::~DeploymentEngine() {
    // Set before joining, so machines and steps handed &m_cancel can see it; the joins hold
    // m_mutex, so start cannot add a run meanwhile.
    m_cancel = true;
    std::lock_guard lock(m_mutex);
    for (auto& run : m_runs)
        if (run.thread.joinable()) run.thread.join();
}

void DeploymentEngine::reap_finished() {
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        if (it->done) {
            // done is set only after run returns, so this join does not wait on a step; erasing
            // the Run also releases its RunLock.
            it->thread.join();
            it = m_runs.erase(it);
        } else {
            ++it;
        }
    }
}

std::string DeploymentEngine::start(const nlohmann::json& body) {
    // plan_step may throw here, before anything is recorded or opened.
    StepPlan plan = plan_step(body, *m_store);
    const auto id = new_deployment_id();
    std::optional<RemoteEndpoint> remote;
    if (plan.ssh) remote = RemoteEndpoint{plan.ssh->host, plan.ssh->port, plan.ssh->username};
    // The lock for the new id is taken before the record exists and is kept in the Run until that
    // Run is reaped.
    auto run_lock = std::make_unique<RunLock>(run_locks_dir(m_ctx.config), id);
    m_records->create({id, plan.solution->id, plan.preset_id, plan.step_id, plan.step_name,
                       plan.target_id, remote});
    m_hub->open(id);
    StepReporter reporter(m_hub, m_records, id, plan.step_id, plan.secrets);
    // Published before the thread starts, so these opening events come ahead of anything the step
    // reports.
    reporter.event({{"type", "device_started"}, {"name", plan.step_name}});
    reporter.event({{"type", "status"}, {"status", status_running}, {"progress", 0}});
    reporter.log("info", "Started deployment of \"" + plan.step_name + "\" (" + plan.step_type +
                             ")" + (plan.target_id.empty() ? "" : " to target " + plan.target_id));

    std::lock_guard lock(m_mutex);
    reap_finished();
    // m_runs is a std::list, so the reference captured by the thread stays valid while other runs
    // are added or erased.
    auto& run = m_runs.emplace_back();
    run.lock = std::move(run_lock);
    run.thread = std::thread([this, &run, plan = std::move(plan), id]() mutable {
        this->run(std::move(plan), id);
        run.done = true;
    });
    return id;
}

void DeploymentEngine::run(StepPlan plan, std::string id) {
    StepReporter reporter(m_hub, m_records, id, plan.step_id, plan.secrets);
    StepOutcome outcome;
    const auto work_dir = m_ctx.config.data_dir / "deployments" / id;
    try {
        std::filesystem::create_directories(work_dir);
        std::unique_ptr<ssh::Session> session;
        std::unique_ptr<Machine> machine;
        if (plan.remote()) {
            const auto& c = *plan.ssh;
            reporter.progress(2, "connect", "Connecting to " + c.username + "@" + c.host);
            session = std::make_unique<ssh::Session>(c, known_hosts_file(m_ctx.config));
            reporter.log("info", "Connected to " + c.host + " as " + c.username);
            machine = std::make_unique<RemoteMachine>(*session, &m_cancel);
        } else {
            machine = std::make_unique<LocalMachine>(m_ctx.processes, &m_cancel);
        }
        StepContext context{plan, reporter, *machine, session.get(), work_dir, &m_cancel};
        outcome =
            plan.kind == StepKind::script ? run_script_step(context) : run_docker_step(context);
    } catch (const std::exception& error) {
        // Any exception, including a failed SSH connection, becomes a failed outcome carrying its
        // message.
        outcome = {false, error.what()};
    }
    std::error_code ignored;
    // The work directory is removed whatever the outcome; an error while removing it is ignored.
    std::filesystem::remove_all(work_dir, ignored);

    const char* status = outcome.ok ? status_completed : status_failed;
    if (outcome.ok) {
        reporter.progress(100, "done", "Deployment completed");
        reporter.log("success", "Deployment completed: " + plan.step_name);
    } else {
        reporter.log("error", "Deployment failed: " + outcome.error);
    }
    // The reason that is stored and published is the scrubbed error text; on success it is empty.
    const auto reason = outcome.ok ? std::string() : reporter.scrub(outcome.error);
    // Only a successful run records what produced_by collects; the record is finished before the
    // end events go out.
    m_records->finish(id, status, reason,
                      outcome.ok ? produced_by(plan, reporter) : nlohmann::json());
    publish_end(reporter, outcome.ok, reason);
    m_hub->finish(id);
    m_store->invalidate_usage();
    spdlog::info("deployment {} of {}/{} {}", id, plan.solution->id, plan.step_id, status);
}

} // namespace qx::deploy
