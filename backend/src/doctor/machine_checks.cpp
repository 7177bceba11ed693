/*
 * Runs each check by building a command that only looks, running it on the context's machine with
 * capture, and turning the exit status and output into results appended to the caller's list.
 * check_sudo, check_disk_space and check_serial_port always append one result. check_tools and
 * check_architecture append nothing when there is nothing to check, and check_ports appends one
 * result per port need. check_serial_port looks at this machine's filesystem directly and never
 * goes through deploy::Machine. No check reads another's result, so callers may run any of them in
 * any order.
 */
#include "doctor/machine_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <sstream>

namespace qx::doctor {
namespace {

using std::chrono_literals::operator""s;

// Builds a CheckResult positionally: id, status, message, fix, an always-empty fifth field, then
// params. Passed checks leave fix empty, and params defaults to an empty JSON object rather than
// null.
CheckResult result(const char* id, CheckStatus status, std::string message, std::string fix = "",
                   nlohmann::json params = nlohmann::json::object()) {
    return {id, status, std::move(message), std::move(fix), "", std::move(params)};
}

// Every probe gets a 15 s limit; check_ports lowers its own to 5 s after building it.
deploy::MachineCommand command(std::vector<std::string> argv) {
    deploy::MachineCommand command;
    command.argv = std::move(argv);
    command.timeout = 15s;
    return command;
}

// Joins with commas for messages, e.g. {"bash", "python3"} gives "bash, python3"; an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Accepts only a whole decimal string in 1..65535. "8080" gives 8080, while "80x" (parsing stops
// short of the end), "0", "-1", "70000", "" and " 80" (from_chars skips no spaces) all give
// nullopt.
std::optional<int> port_number(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

} // namespace

void check_sudo(const MachineCheckContext& context, std::vector<CheckResult>& checks) {
    // Success of `true` run privileged shows only that privilege can be gained. Any failure,
    // including the command not starting, is reported as sudo being refused.
    auto probe = command({"true"});
    probe.privileged = true;
    const auto where = context.machine.name();
    if (context.machine.capture(probe).first.ok()) {
        checks.push_back(result("sudo", CheckStatus::passed,
                                context.has_password
                                    ? "sudo works on " + where + " (with the login password)"
                                    : "sudo works on " + where + " without a password"));
        return;
    }
    const auto user = context.machine.user();
    checks.push_back(result("sudo", CheckStatus::failed,
                            "The user " + user + " may not use sudo without a password on " + where,
                            "Allow it with sudo visudo -f /etc/sudoers.d/" + user +
                                " and the line \"" + user +
                                " ALL=(ALL) NOPASSWD: ALL\", or deploy as root.",
                            {{"user", user}}));
}

void check_tools(const MachineCheckContext& context, const StepNeeds& needs,
                 std::vector<CheckResult>& checks) {
    // No declared tools means no result at all, not a passed one.
    if (needs.tools.empty()) return;
    // `command -v` is a shell built-in; the loop prints each tool that is missing.
    auto probe = command(
        {"sh", "-c", "for t; do command -v \"$t\" >/dev/null 2>&1 || echo \"$t\"; done", "sh"});
    // Tool names follow the "sh" that becomes $0, so `for t` walks exactly the tools as positional
    // parameters and no name is pasted into the script text.
    probe.argv.insert(probe.argv.end(), needs.tools.begin(), needs.tools.end());
    auto [run, output] = context.machine.capture(probe);
    const auto where = context.machine.name();
    // Only a shell that did not start, or a nonzero status with empty output, counts as the probe
    // failing; any output is read as the list of missing tools.
    if (!run.started || (run.exit_code != 0 && output.empty())) {
        checks.push_back(result("tools", CheckStatus::failed,
                                "Could not look for " + joined(needs.tools) + " on " + where +
                                    ": " + (run.error.empty() ? "sh failed" : run.error),
                                "Make sure a POSIX shell (sh) works on the machine."));
        return;
    }
    std::vector<std::string> missing;
    // One missing tool per line; blank lines are skipped.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) missing.push_back(line);
    if (missing.empty()) {
        checks.push_back(result("tools", CheckStatus::passed,
                                joined(needs.tools) + " found on " + where, "",
                                {{"tools", needs.tools}}));
        return;
    }
    // The message lists names with commas, while the install hint joins them with spaces, e.g.
    // missing python3 and jq gives "sudo apt-get install python3 jq".
    checks.push_back(result("tools", CheckStatus::failed,
                            "Missing on " + where + ": " + joined(missing),
                            "Install them, for example: sudo apt-get install " +
                                [&] {
                                    std::string list;
                                    for (const auto& tool : missing)
                                        list += (list.empty() ? "" : " ") + tool;
                                    return list;
                                }(),
                            {{"tools", missing}}));
}

void check_ports(const MachineCheckContext& context, const StepNeeds& needs,
                 std::vector<CheckResult>& checks) {
    const auto where = context.machine.name();
    // One result per need, in declaration order; an empty ports list appends nothing.
    for (const auto& need : needs.ports) {
        auto port = port_number(need.value);
        // A value that is not a port fails without any probe, and the loop goes on with the next
        // need.
        if (!port) {
            checks.push_back(
                result("ports", CheckStatus::failed,
                       "\"" + need.value + "\" (input " + need.input_id + ") is not a port number",
                       "Give a number between 1 and 65535.",
                       {{"port", need.value}, {"input", need.input_id}}));
            continue;
        }
        // A connection that succeeds means something listens there already.
        auto probe = command(
            {"bash", "-c", "exec 3<>\"/dev/tcp/127.0.0.1/$1\"", "bash", std::to_string(*port)});
        // The port is passed as $1 after the "bash" $0 placeholder, and /dev/tcp is a bash
        // feature, so this probe needs bash rather than sh. Only a successful connect counts as
        // taken; every other outcome is reported as free.
        probe.timeout = 5s;
        const bool taken = context.machine.capture(probe).first.ok();
        // params holds the parsed int here, whereas the invalid case above keeps the raw text.
        const nlohmann::json params = {{"port", *port}, {"input", need.input_id}};
        if (taken)
            checks.push_back(
                result("ports", CheckStatus::failed,
                       "Port " + std::to_string(*port) + " is already in use on " + where,
                       "Stop the program that listens on it (sudo ss -ltnp 'sport = :" +
                           std::to_string(*port) + "' shows which) or choose another port (input " +
                           need.input_id + ").",
                       params));
        else
            checks.push_back(result("ports", CheckStatus::passed,
                                    "Port " + std::to_string(*port) + " is free on " + where, "",
                                    params));
    }
}

void check_disk_space(const MachineCheckContext& context, const StepNeeds& needs,
                      const std::string& directory, std::vector<CheckResult>& checks) {
    std::string dir = directory;
    // A remote step with no directory measures ".", the remote command's working directory.
    if (dir.empty() && context.remote) dir = ".";
    if (dir.empty()) {
        // The data directory may not exist yet: its space is that of the nearest parent.
        auto existing = context.local_work_dir;
        std::error_code error;
        // Climbs while the path is missing, and has_relative_path stops the climb at the root.
        // E.g. a missing /var/lib/app/data with an existing /var/lib/app measures /var/lib/app. An
        // error from exists counts as missing and climbs too.
        while (!std::filesystem::exists(existing, error) && existing.has_relative_path())
            existing = existing.parent_path();
        dir = existing.string();
    }
    // -P keeps each filesystem on one line even when its device name is long, and -k gives sizes
    // in 1024-byte blocks, so the fourth column is available KB.
    auto [run, output] = context.machine.capture(command({"df", "-Pk", dir}));
    // Second line: filesystem, size, used, available, capacity, mount point.
    std::istringstream lines(output);
    std::string header, values, field;
    std::getline(lines, header);
    std::getline(lines, values);
    std::istringstream fields(values);
    std::uint64_t available_kb = 0;
    // Reads at most four whitespace-separated fields and parses the fourth (index 3); a
    // non-numeric field leaves available_kb at 0.
    for (int column = 0; column < 4 && fields >> field; ++column)
        if (column == 3) std::from_chars(field.data(), field.data() + field.size(), available_kb);
    const auto where = context.machine.name();
    // The parse above runs regardless, but its value is used only when df succeeded and printed a
    // second line.
    if (!run.ok() || values.empty()) {
        checks.push_back(result("disk_space", CheckStatus::failed,
                                "Could not read the free space of " + dir + " on " + where,
                                "Check that the directory exists and df works.", {{"path", dir}}));
        return;
    }
    // Integer division rounds down: 2097151 KB gives 2047 MB, which fails the 2048 MB default for
    // Docker steps.
    const auto available_mb = available_kb / 1024;
    const nlohmann::json params = {
        {"path", dir}, {"available_mb", available_mb}, {"required_mb", needs.disk_mb}};
    // A need is met at equality.
    if (available_mb >= needs.disk_mb)
        checks.push_back(result(
            "disk_space", CheckStatus::passed,
            std::to_string(available_mb) + " MB free in " + dir + " on " + where, "", params));
    else
        checks.push_back(result("disk_space", CheckStatus::failed,
                                "Only " + std::to_string(available_mb) + " MB free in " + dir +
                                    " on " + where + "; the step needs " +
                                    std::to_string(needs.disk_mb) + " MB",
                                "Free some space (for Docker: docker system prune) or use a "
                                "machine with more room.",
                                params));
}

void check_architecture(const MachineCheckContext& context, const StepNeeds& needs,
                        std::vector<CheckResult>& checks) {
    // No supported architectures means no result is added.
    if (needs.architectures.empty()) return;
    auto [run, output] = context.machine.capture(command({"uname", "-m"}));
    std::string arch = output;
    // Trims trailing whitespace. On empty or all-whitespace output find_last_not_of returns npos,
    // and npos + 1 wraps to 0, clearing the string.
    arch.erase(arch.find_last_not_of(" \t\r\n") + 1);
    // Built before the failure test, so even a failed read reports the supported set.
    const nlohmann::json params = {{"architecture", arch}, {"supported", needs.architectures}};
    if (!run.ok() || arch.empty()) {
        checks.push_back(result("architecture", CheckStatus::failed,
                                "Could not read the architecture of " + context.machine.name(),
                                "Check that uname works on the machine.", params));
        return;
    }
    // Exact, case-sensitive match on the `uname -m` text, e.g. "aarch64" does not match "arm64".
    for (const auto& supported : needs.architectures)
        if (supported == arch) {
            checks.push_back(result("architecture", CheckStatus::passed,
                                    context.machine.name() + " is " + arch, "", params));
            return;
        }
    checks.push_back(result("architecture", CheckStatus::failed,
                            context.machine.name() + " is " + arch +
                                "; the selected device supports " + joined(needs.architectures),
                            "Deploy to a machine of a supported architecture, or choose the "
                            "device that matches it in the preset.",
                            params));
}

void check_serial_port(const std::string& path, std::vector<CheckResult>& checks) {
    struct stat info {};
    const nlohmann::json params = {{"path", path}};
    // Fails both for a missing path and for one that exists but is not a character device, such as
    // a regular file.
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        checks.push_back(result("serial_port", CheckStatus::failed,
                                "No serial port " + path + " on this machine",
                                "Plug the device in and pick its port (ls /dev/ttyUSB* "
                                "/dev/ttyACM* lists them).",
                                params));
        return;
    }
    // access tests the real user and group IDs of this process, so the answer is about the user
    // running the server.
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        checks.push_back(result("serial_port", CheckStatus::failed,
                                "The serial port " + path + " is not writable for this user",
                                "Join the dialout group (sudo usermod -aG dialout $USER), then "
                                "log out and in again.",
                                params));
        return;
    }
    checks.push_back(result("serial_port", CheckStatus::passed,
                            "The serial port " + path + " is present and writable", "", params));
}

} // namespace qx::doctor
