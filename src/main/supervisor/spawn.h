// Starting child processes with posix_spawn: the backend with piped output, and the short
// process tools whose standard output is captured.
#pragma once

#include "app_handle.h"
#include "supervisor/result.h"
#include "supervisor/unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta {

struct PipedChild {
    pid_t pid = 0;
    UniqueFd stdout_fd;
    UniqueFd stderr_fd;
};

// Standard input inherited, standard output and error piped. `additions` override variables
// of the inherited environment with the same name. The error is the system's text. The child
// receives SIGTERM when the host process ends, however it ends.
Result<PipedChild> spawn_piped(const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments, const EnvList& additions);

struct ToolOutcome {
    bool succeeded = false; // ran and exited with status 0
    std::string output;     // its standard output
};

// Runs a tool found on PATH to completion; standard input and error go to /dev/null.
ToolOutcome run_tool(const std::vector<std::string>& argv);

} // namespace orvanta
