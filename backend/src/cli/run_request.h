// A deployment (or a check) as the command line asks for it: which solution, preset and
// steps, where (`--target`), with which inputs and password. Turned into the same start
// request the deploy page sends, and checked before anything runs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/arguments.h"
#include "solutions/store.h"

namespace qx::cli {

struct DeployTarget {
    bool remote = false;
    std::string username;
    std::string host;
    int port = 22;
};

// "local" or "ssh://user@host[:port]"; throws UsageError.
DeployTarget parse_target(const std::string& text);

struct RunRequest {
    std::shared_ptr<const solutions::Solution> solution;
    std::string preset_id;             // empty: the solution has no presets
    std::vector<std::string> step_ids; // to run, in order
    std::vector<std::string> manual;   // steps of the preset left to the user
    nlohmann::json body;               // start request without `selected_devices`
};

// The options every command that deploys or checks takes.
const std::vector<OptionSpec>& run_options();

// From `ID` and the options of run_options(); `password` is the one read from standard
// input (empty: key authentication). Throws UsageError for an unknown preset, step or
// input, a malformed target or input, or a target the step cannot use.
RunRequest build_run_request(solutions::SolutionStore& store, const Arguments& arguments,
                             const std::string& password);

// The start request of one step.
nlohmann::json step_body(const RunRequest& request, const std::string& step_id);

// Reads the password (one line) when --password-stdin is given, else "".
std::string password_from_stdin(const Arguments& arguments);

} // namespace qx::cli
