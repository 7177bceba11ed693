// Whether Docker can run a step's compose project: installed, compose available, daemon
// running, the user allowed, no foreign containers in the way. The first problem decides
// (the ones after it cannot be checked); a fixable one names the deploy page's fix-up.
#pragma once

#include <string>
#include <vector>

#include "deploy/machine.h"
#include "doctor/check_result.h"

namespace qx::doctor {

// Appends the Docker checks; returns the Docker data directory when Docker works (for the
// disk check), else an empty text.
std::string check_docker(deploy::Machine& machine, const std::string& solution_id,
                         const std::string& project, std::vector<CheckResult>& checks);

} // namespace qx::doctor
