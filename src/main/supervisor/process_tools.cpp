#include "supervisor/process_tools.h"

#include "supervisor/spawn.h"

#include <unistd.h>

#include <charconv>
#include <mutex>
#include <optional>

namespace orvanta {

namespace {

std::mutex& name_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& process_name_slot() {
    static std::string name = "quorvex";
    return name;
}

bool run(std::vector<std::string> argv) {
    return run_tool(argv).succeeded;
}

// Only the current user's processes whose name is exactly the backend's: a match on a
// command-line substring would also hit editors, log viewers and test runners.
std::vector<std::string> by_name_arguments(const char* tool, std::vector<std::string> prefix) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.insert(argv.end(), {"-x", "-u", std::to_string(::getuid()), backend_process_name()});
    return argv;
}

std::optional<Pid> parse_pid_line(std::string_view line) {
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
    return send_signal(pid, 0);
}

void terminate_tree(Pid pid) {
    run({"pkill", "-15", "-P", std::to_string(pid)});
    send_signal(pid, 15);
}

void kill_tree(Pid pid) {
    run({"pkill", "-9", "-P", std::to_string(pid)});
    send_signal(pid, 9);
}

void kill_by_name() {
    run(by_name_arguments("pkill", {"-9"}));
}

std::vector<Pid> children_of(Pid pid) {
    ToolOutcome outcome = run_tool({"pgrep", "-P", std::to_string(pid)});
    return outcome.succeeded ? parse_pids(outcome.output) : std::vector<Pid>{};
}

std::vector<Pid> find_leftovers() {
    ToolOutcome outcome = run_tool(by_name_arguments("pgrep", {}));
    return outcome.succeeded ? parse_pids(outcome.output) : std::vector<Pid>{};
}

std::string backend_process_name() {
    std::lock_guard lock(name_mutex());
    return process_name_slot();
}

void set_backend_process_name(std::string name) {
    std::lock_guard lock(name_mutex());
    process_name_slot() = std::move(name);
}

} // namespace orvanta
