/*
 * Inspects and signals processes by running the external kill, pkill and pgrep tools through
 * run_tool, treating a tool's success as the answer.
 */
#include "supervisor/process_tools.h"

#include "supervisor/spawn.h"

#include <charconv>
#include <optional>

namespace orvanta {

namespace {

bool run(std::vector<std::string> argv) {
    return run_tool(argv).succeeded;
}

std::optional<Pid> parse_pid_line(std::string_view line) {
    // "+1234\r" gives 1234; "12a" or an empty line gives nothing.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    Pid pid = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (error != std::errc{} || end != line.data() + line.size()) return std::nullopt;
    return pid;
}

} // namespace

std::vector<Pid> parse_pids(std::string_view output) {
    std::vector<Pid> pids;
    // A last line without a newline is still parsed; unparsable lines are skipped.
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        if (auto pid = parse_pid_line(line)) pids.push_back(*pid);
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return pids;
}

bool send_signal(Pid pid, int signal_number) {
    return run({"kill", "-" + std::to_string(signal_number), std::to_string(pid)});
}

bool is_alive(Pid pid) {
    // Signal 0 delivers nothing; kill succeeds only when the process exists and may be signalled.
    return send_signal(pid, 0);
}

void terminate_tree(Pid pid) {
    // -P reaches only direct children, which are signalled before the parent.
    run({"pkill", "-15", "-P", std::to_string(pid)});
    send_signal(pid, 15);
}

void kill_tree(Pid pid) {
    run({"pkill", "-9", "-P", std::to_string(pid)});
    send_signal(pid, 9);
}

std::vector<Pid> children_of(Pid pid) {
    ToolOutcome outcome = run_tool({"pgrep", "-P", std::to_string(pid)});
    // pgrep fails when nothing matches, so a process with no children gives an empty list.
    return outcome.succeeded ? parse_pids(outcome.output) : std::vector<Pid>{};
}

} // namespace orvanta
