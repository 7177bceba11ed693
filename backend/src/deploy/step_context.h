// What an executor gets to run one step: the checked plan, where to run it, where to
// report, and the cancellation flag set when the service shuts down.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "deploy/machine.h"
#include "deploy/step_plan.h"
#include "deploy/step_reporter.h"

namespace qx::deploy {

struct StepContext {
    const StepPlan& plan;
    StepReporter& reporter;
    Machine& machine;
    ssh::Session* session;          // set for remote steps
    std::filesystem::path work_dir; // this deployment's scratch directory on this machine
    const std::atomic<bool>* cancel;
};

struct StepOutcome {
    bool ok = false;
    std::string error; // why it failed, shown to the user
};

// Streams a command's output into the log: standard output as `info`, standard error as
// `error` when it reads like one (tools also print progress there), else `info`.
LineHandler log_lines(StepReporter& reporter);

// Why a command failed, in words ("timed out after 60 s", "exit status 2: <last error>").
std::string failure_reason(const MachineResult& result, const MachineCommand& command,
                           const StepReporter& reporter);

StepOutcome run_script_step(StepContext& context);
StepOutcome run_docker_step(StepContext& context);

} // namespace qx::deploy
