// Runs a program on this machine for a deployment: arguments as separate strings (never
// through a shell), its own process group registered with the service (so shutdown ends
// it), standard output and error streamed line by line, a time limit and cancellation.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/process_registry.h"

namespace qx::deploy {

struct ChildCommand {
    std::vector<std::string> argv;                  // argv[0] is looked up on PATH
    std::map<std::string, std::string> environment; // set over the service's environment
    std::filesystem::path working_dir;              // empty: the service's
    std::chrono::seconds timeout{600};
};

enum class OutputStream { out, err };
using LineHandler = std::function<void(OutputStream, std::vector<std::string>)>;

struct ChildResult {
    int exit_code = -1;     // the exit status, or -1 when the program did not exit by itself
    bool started = false;   // false: the program could not be run (see `error`)
    bool timed_out = false; // ended by the time limit
    bool cancelled = false; // ended because `cancel` was set
    std::string error;      // why it could not start
    bool ok() const { return started && exit_code == 0; }
};

ChildResult run_child(const ChildCommand& command, app::ProcessRegistry& processes,
                      const LineHandler& on_lines, const std::atomic<bool>* cancel = nullptr);

// The same, collecting both outputs (for short checks such as `docker info`).
struct CapturedChild {
    ChildResult result;
    std::string output; // standard output and error lines, joined by "\n"
};
CapturedChild capture_child(const ChildCommand& command, app::ProcessRegistry& processes,
                            const std::atomic<bool>* cancel = nullptr);

} // namespace qx::deploy
