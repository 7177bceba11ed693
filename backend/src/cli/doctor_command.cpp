// `quorvex doctor`: the pre-deploy check in the terminal, one line per check and the fix
// under each failure.
#include <unistd.h>

#include <iostream>

#include "app/process_registry.h"
#include "cli/cli_setting.h"
#include "cli/command_handlers.h"
#include "cli/run_request.h"
#include "deploy/engine.h"
#include "doctor/doctor.h"

namespace qx::cli {
namespace {

void print_report(const doctor::DoctorReport& report, bool terminal) {
    for (const auto& step : report.steps) {
        std::cout << step.step_name << " (" << step.step_id << ")\n";
        for (const auto& check : step.checks) {
            // Every mark is four characters wide ("ok" is padded), so the check ids line up under
            // each step.
            const char* mark = check.status == doctor::CheckStatus::passed   ? "ok  "
                               : check.status == doctor::CheckStatus::failed ? "FAIL"
                                                                             : "skip";
            // Colour is used only on a terminal and only for failures; piped output stays plain
            // text.
            if (terminal && check.status == doctor::CheckStatus::failed)
                std::cout << "  \033[31m" << mark << "\033[0m ";
            else
                std::cout << "  " << mark << " ";
            std::cout << check.id << ": " << check.message << "\n";
            // A fix line appears only under a failed check that has one, indented past the mark.
            if (check.status == doctor::CheckStatus::failed && !check.fix.empty())
                std::cout << "       fix: " << check.fix << "\n";
        }
    }
    std::cout << (report.ok() ? "All checks passed.\n" : "Some checks failed.\n");
}

} // namespace

int check_solution(const Arguments& arguments, const app::Config& config) {
    auto store = open_catalogue(config);
    const auto request = build_run_request(*store, arguments, password_from_stdin(arguments));
    // A registry local to this command, handed to run_doctor with the catalogue, the data
    // directory and the known-hosts file.
    app::ProcessRegistry processes;
    auto report =
        doctor::run_doctor({*store, processes, config.data_dir, deploy::known_hosts_file(config)},
                           request.body, request.step_ids);
    // The exit status follows report.ok() with or without --json, so scripts can test it either
    // way.
    if (arguments.flag("--json"))
        std::cout << doctor::to_json(report).dump(2) << "\n";
    else
        print_report(report, ::isatty(STDOUT_FILENO));
    return report.ok() ? 0 : 1;
}

} // namespace qx::cli
