// `script` steps: the solution's script runs with bash in the solution directory, or, for
// a remote target, in a fresh directory on the other machine that receives the step's
// files over SFTP first. A line "QX_OUTPUT name=value" on standard output announces a
// value the step produced; it is kept with the deployment record instead of the log.
#include <algorithm>
#include <cctype>

#include "common/ascii.h"

#include "deploy/step_context.h"
#include "ssh/shell_quote.h"

namespace qx::deploy {
namespace {

// The timeout in seconds, also used when a step gives zero or a negative number.
constexpr int kDefaultTimeout = 600;

// This is a case-insensitive substring test, so "Permission denied" or "failed to fetch" both
// count. It only chooses a level for standard-error lines.
bool reads_like_error(const std::string& line) {
    std::string lower = ascii_lower(line);
    for (const char* word : {"error", "fatal", "fail", "denied", "not found", "cannot", "unable",
                             "unbound variable", "no such file"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// The files sent to a remote machine: the listed extra files (non-strings skipped), then the run
// script, which is always last.
std::vector<std::string> file_list(const nlohmann::json& script) {
    std::vector<std::string> files;
    if (script.contains("files") && script["files"].is_array())
        for (const auto& file : script["files"])
            if (file.is_string()) files.push_back(file.get<std::string>());
    files.push_back(script["run"].get<std::string>());
    return files;
}

constexpr std::string_view kOutputMarker = "QX_OUTPUT ";

// "QX_OUTPUT name=value": a value the script produced; the name is a plain identifier.
bool take_output(StepReporter& reporter, const std::string& line) {
    if (!line.starts_with(kOutputMarker)) return false;
    auto rest = line.substr(kOutputMarker.size());
    auto equals = rest.find('=');
    // Rejects an empty name ("QX_OUTPUT =x") and lines without "=". Only the first "=" splits, so
    // "QX_OUTPUT url=a=b" gives name url and value a=b.
    if (equals == 0 || equals == std::string::npos) return false;
    auto name = rest.substr(0, equals);
    // The name must start with a letter or underscore and contain only letters, digits and
    // underscores, so "1x" or "my-url" are logged instead.
    bool identifier = (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                      std::all_of(name.begin(), name.end(),
                                  [](unsigned char c) { return std::isalnum(c) || c == '_'; });
    if (!identifier) return false;
    reporter.output(name, rest.substr(equals + 1));
    return true;
}

// The step's output: announced values are kept (not logged), everything else is logged.
LineHandler script_lines(StepReporter& reporter) {
    auto log = log_lines(reporter);
    // The reporter is captured by reference, so it must outlive the handler.
    return [&reporter, log](OutputStream stream, std::vector<std::string> lines) {
        // Only standard output may announce values; the announcing lines are removed so they never
        // reach the log.
        if (stream == OutputStream::out)
            std::erase_if(lines,
                          [&](const std::string& line) { return take_output(reporter, line); });
        if (!lines.empty()) log(stream, std::move(lines));
    };
}

} // namespace

LineHandler log_lines(StepReporter& reporter) {
    return [&reporter](OutputStream stream, std::vector<std::string> lines) {
        if (stream == OutputStream::out) {
            reporter.lines("info", lines);
            return;
        }
        // Keep the order of the lines while grouping runs of the same level.
        std::vector<std::string> run;
        std::string level;
        for (auto& line : lines) {
            // Example: standard-error lines "Pulling", "fatal: x", "error: y", "done" are sent as
            // three calls: info [Pulling], error [fatal: x, error: y], info [done].
            std::string this_level = reads_like_error(line) ? "error" : "info";
            if (this_level != level && !run.empty()) {
                reporter.lines(level, run, true);
                run.clear();
            }
            level = this_level;
            run.push_back(std::move(line));
        }
        if (!run.empty()) reporter.lines(level, run, true);
    };
}

std::string failure_reason(const MachineResult& result, const MachineCommand& command,
                           const StepReporter& reporter) {
    // The last argument stands for the program, so "bash deploy.sh" is reported as deploy.sh.
    const auto program = command.argv.empty() ? std::string("command") : command.argv.back();
    // A command that never started carries its own error text, which is used as is.
    if (!result.started) return result.error;
    if (result.cancelled) return program + " was stopped because the service is shutting down";
    if (result.timed_out)
        return program + " did not finish within " + std::to_string(command.timeout.count()) + " s";
    std::string reason = program + " failed (exit status " + std::to_string(result.exit_code) + ")";
    // Example: "deploy.sh failed (exit status 2): cannot connect".
    if (auto last = reporter.last_error(); !last.empty()) reason += ": " + last;
    return reason;
}

StepOutcome run_script_step(StepContext& context) {
    const auto& plan = context.plan;
    const auto& script = plan.step["script"];
    const std::string run_file = script["run"].get<std::string>();
    // Only checks the script exists inside the solution; the result is discarded and a bad path
    // throws 422.
    solution_path(*plan.solution, run_file, "Script");

    MachineCommand command;
    command.argv = {"bash", run_file};
    command.environment = step_environment(plan);
    if (script.contains("env") && script["env"].is_object())
        for (const auto& [name, value] : script["env"].items())
            if (value.is_string()) command.environment[name] = fill_inputs(value, plan.inputs);
    int timeout = script.value("timeout", kDefaultTimeout);
    command.timeout = std::chrono::seconds(timeout > 0 ? timeout : kDefaultTimeout);

    std::string remote_dir;
    if (plan.remote()) {
        // A relative path, unique per deployment, so two runs on one machine do not share files.
        remote_dir = ".orvanta/deployments/" + context.reporter.deployment_id();
        context.reporter.progress(10, "upload_files",
                                  "Uploading files to " + context.machine.name());
        for (const auto& file : file_list(script)) {
            context.reporter.log("info", "Uploading " + file);
            context.session->upload(solution_path(*plan.solution, file, "Script file"),
                                    remote_dir + "/" + file);
        }
        command.working_dir = remote_dir;
        if (plan.config_file)
            command.environment["QX_CONFIG_FILE"] =
                std::filesystem::relative(*plan.config_file, plan.solution->dir).generic_string();
    } else {
        command.working_dir = plan.solution->dir.string();
        if (plan.config_file) command.environment["QX_CONFIG_FILE"] = plan.config_file->string();
    }

    context.reporter.progress(30, "run_script",
                              "Running " + run_file + " on " + context.machine.name());
    auto result = context.machine.run(command, script_lines(context.reporter));
    if (plan.remote()) {
        MachineCommand cleanup;
        // Cleanup runs whatever the script's result, and its own result is not checked. "--" keeps
        // the path from being read as an option.
        cleanup.argv = {"rm", "-rf", "--", remote_dir};
        context.machine.capture(cleanup);
    }
    if (result.ok()) return {true, ""};
    return {false, failure_reason(result, command, context.reporter)};
}

} // namespace qx::deploy
