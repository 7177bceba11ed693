// What a step needs from the machine it runs on, read from its type, its inputs and the
// extra checks it declares (`checks:` in solution.yaml, see docs/solution-format.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "deploy/step_plan.h"

namespace qx::doctor {

struct PortNeed {
    std::string input_id;
    std::string value; // as given; checked to be a port number by the port check
};

struct StepNeeds {
    bool sudo = false;
    bool docker = false;
    std::uint64_t disk_mb = 0;
    std::vector<PortNeed> ports;
    std::vector<std::string> tools;
    std::optional<std::string> serial_port; // the device path the step writes to
    std::vector<std::string> architectures; // `uname -m` values the devices support; empty: any
};

StepNeeds needs_of(const deploy::StepPlan& plan);

} // namespace qx::doctor
