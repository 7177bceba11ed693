/*
 * Derives pass or fail for steps and for the whole report from their checks, and writes the report
 * as JSON for the web UI.
 */
#include "doctor/check_result.h"

#include <algorithm>

namespace qx::doctor {

// Only a failed check fails a step; skipped checks do not, and a step without checks is ok.
bool StepReport::ok() const {
    return std::none_of(checks.begin(), checks.end(),
                        [](const auto& check) { return check.status == CheckStatus::failed; });
}

// A report without steps is ok.
bool DoctorReport::ok() const {
    return std::all_of(steps.begin(), steps.end(), [](const auto& step) { return step.ok(); });
}

std::string_view status_name(CheckStatus status) {
    switch (status) {
    case CheckStatus::passed:
        return "passed";
    case CheckStatus::failed:
        return "failed";
    case CheckStatus::skipped:
        return "skipped";
    }
    // Reached only for a value outside the three enumerators.
    return "skipped";
}

// The result has the shape {ok, steps: [{step_id, step_name, ok, checks: [{id, status, message,
// fix, fix_action, params}]}]}.
nlohmann::json to_json(const DoctorReport& report) {
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& step : report.steps) {
        nlohmann::json checks = nlohmann::json::array();
        for (const auto& check : step.checks)
            checks.push_back({{"id", check.id},
                              {"status", status_name(check.status)},
                              {"message", check.message},
                              {"fix", check.fix},
                              {"fix_action", check.fix_action},
                              {"params", check.params}});
        steps.push_back({{"step_id", step.step_id},
                         {"step_name", step.step_name},
                         {"ok", step.ok()},
                         {"checks", std::move(checks)}});
    }
    return {{"ok", report.ok()}, {"steps", std::move(steps)}};
}

} // namespace qx::doctor
