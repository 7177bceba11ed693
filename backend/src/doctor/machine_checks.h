// The checks run on the machine a step deploys to (this one or, over SSH, another): each
// only looks (commands that change nothing) and appends one result.
#pragma once

#include <filesystem>
#include <vector>

#include "deploy/machine.h"
#include "doctor/check_result.h"
#include "doctor/step_needs.h"

namespace qx::doctor {

struct MachineCheckContext {
    deploy::Machine& machine;
    bool remote = false;
    bool has_password = false;            // sudo may take the login password instead
    std::filesystem::path local_work_dir; // where a local step writes (the data directory)
};

void check_sudo(const MachineCheckContext& context, std::vector<CheckResult>& checks);
void check_tools(const MachineCheckContext& context, const StepNeeds& needs,
                 std::vector<CheckResult>& checks);
void check_ports(const MachineCheckContext& context, const StepNeeds& needs,
                 std::vector<CheckResult>& checks);
// `directory`: where the step's data goes on the machine; empty: the default place.
void check_disk_space(const MachineCheckContext& context, const StepNeeds& needs,
                      const std::string& directory, std::vector<CheckResult>& checks);
void check_architecture(const MachineCheckContext& context, const StepNeeds& needs,
                        std::vector<CheckResult>& checks);
// Serial ports are on this machine only.
void check_serial_port(const std::string& path, std::vector<CheckResult>& checks);

} // namespace qx::doctor
