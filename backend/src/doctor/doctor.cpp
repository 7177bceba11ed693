/*
 * Checks, for each selected step, whether its deployment can run: each step is planned alone, then
 * checked over SSH or locally, and the results form one report. A failed plan gives only a request
 * check, and a failed SSH connection stops after the SSH checks. Otherwise the sudo, Docker, disk,
 * tools, ports, architecture and serial-port checks run as the step needs them.
 */
#include "doctor/doctor.h"

#include <algorithm>
#include <atomic>

#include "deploy/docker_checks.h"
#include "deploy/machine.h"
#include "doctor/docker_readiness.h"
#include "doctor/machine_checks.h"
#include "doctor/ssh_checks.h"
#include "doctor/step_needs.h"
#include "server/http.h"

namespace qx::doctor {
namespace {

void check_on_machine(const MachineCheckContext& context, const deploy::StepPlan& plan,
                      std::vector<CheckResult>& checks) {
    const auto needs = needs_of(plan);
    if (needs.sudo) check_sudo(context, checks);
    std::string data_dir;
    if (needs.docker) {
        const auto& docker = plan.step.contains("docker") ? plan.step["docker"] : nlohmann::json();
        data_dir = check_docker(context.machine, plan.solution->id,
                                deploy::compose_project_name(docker, plan.solution->id), checks);
        // The automatic fixes (install, start, permission) run through sudo.
        const bool fix_needs_sudo = std::any_of(checks.begin(), checks.end(), [](const auto& c) {
            return c.status == CheckStatus::failed && !c.fix_action.empty() &&
                   c.fix_action != "replace_containers";
        });
        if (fix_needs_sudo && !needs.sudo) check_sudo(context, checks);
        // An empty directory means a Docker check failed or docker did not name its data
        // directory, so the disk check is skipped.
        if (data_dir.empty()) {
            checks.push_back({"disk_space", CheckStatus::skipped,
                              "Not checked (Docker does not work yet)", "", "",
                              nlohmann::json::object()});
        } else {
            check_disk_space(context, needs, data_dir, checks);
        }
    } else {
        check_disk_space(context, needs, "", checks);
    }
    check_tools(context, needs, checks);
    check_ports(context, needs, checks);
    check_architecture(context, needs, checks);
    if (needs.serial_port) {
        // Serial ports are only looked up on this machine, so a remote step skips that check.
        if (context.remote)
            checks.push_back({"serial_port", CheckStatus::skipped,
                              "Serial ports are checked on this machine only", "", "",
                              nlohmann::json::object()});
        else
            check_serial_port(*needs.serial_port, checks);
    }
}

StepReport check_step(const DoctorSetting& setting, nlohmann::json body,
                      const std::string& step_id) {
    // The name starts as the step id and is replaced by the plan's name once planning succeeds.
    StepReport report{step_id, step_id, {}};
    // The body is a copy, so selecting only this step leaves the caller's body untouched for the
    // other steps.
    body["selected_devices"] = nlohmann::json::array({step_id});
    deploy::StepPlan plan;
    try {
        plan = deploy::plan_step(body, setting.store);
    } catch (const http::HttpError& error) {
        report.checks.push_back({"request", CheckStatus::failed, error.what(),
                                 "Complete the step's settings (target, host and inputs).", "",
                                 nlohmann::json::object()});
        return report;
    }
    report.step_name = plan.step_name;
    // The flag is static, so it outlives every machine it is handed to; it is never set.
    static const std::atomic<bool> never{false};
    if (plan.ssh) {
        auto session = check_ssh(*plan.ssh, setting.known_hosts, report.checks);
        // check_ssh has already recorded why no session opened.
        if (!session) return report;
        deploy::RemoteMachine machine(*session, &never);
        check_on_machine({machine, true, !plan.ssh->password.empty(), setting.data_dir}, plan,
                         report.checks);
    } else {
        deploy::LocalMachine machine(setting.processes, &never);
        check_on_machine({machine, false, false, setting.data_dir}, plan, report.checks);
    }
    return report;
}

} // namespace

DoctorReport run_doctor(const DoctorSetting& setting, const nlohmann::json& body,
                        const std::vector<std::string>& step_ids) {
    DoctorReport report;
    for (const auto& step_id : step_ids)
        report.steps.push_back(check_step(setting, body, step_id));
    return report;
}

} // namespace qx::doctor
