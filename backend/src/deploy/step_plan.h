// A deployment start request checked against the solution: which step runs, where (this
// machine or over SSH), with which inputs and files. Everything that would make the run
// impossible is found here, before anything is recorded.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solutions/solution.h"
#include "solutions/store.h"
#include "ssh/session.h"

namespace qx::deploy {

enum class StepKind { script, docker };

struct StepPlan {
    std::shared_ptr<const solutions::Solution> solution;
    std::string preset_id;
    std::string step_id;
    std::string step_name;
    std::string step_type;
    StepKind kind = StepKind::script;
    nlohmann::json step;                       // the step as solution.yaml defines it
    std::string target_id;                     // empty: the step has no targets
    std::optional<ssh::Credentials> ssh;       // set for steps that run on another machine
    std::map<std::string, std::string> inputs; // declared input id -> value
    std::vector<std::string> secrets;          // values never to be shown (passwords)
    std::set<std::string> secret_inputs;       // ids of the inputs that are passwords
    std::optional<std::filesystem::path> config_file;
    bool auto_install_docker = false;
    bool auto_replace_containers = false;

    bool remote() const { return ssh.has_value(); }
};

// Throws http::HttpError: 404 for an unknown solution or step, 422 for a request the step
// cannot run with (bad body, unknown target, missing host, unreadable configuration file).
StepPlan plan_step(const nlohmann::json& body, solutions::SolutionStore& store);

// Whether a step's target is another machine: its `method` (else `target_type`) is remote
// or docker_remote; without either, its id names "remote".
bool target_is_remote(const std::string& id, const nlohmann::json& target);
// Whether a step without targets runs on another machine (by its type or SSH connection).
bool step_runs_remote(const nlohmann::json& step);

// The environment variable that carries an input: its id upper-cased.
std::string input_variable(const std::string& id);

// Input values as environment variables: ids upper-cased, plus QX_SOLUTION_ID, QX_STEP_ID
// and QX_DEPLOY_TARGET.
std::map<std::string, std::string> step_environment(const StepPlan& plan);

// `{{name}}` replaced by the input of that id; unknown names stay as written.
std::string fill_inputs(const std::string& text, const std::map<std::string, std::string>& inputs);

// A file or directory named by the solution, resolved inside its directory; throws
// http::HttpError 422 when it leaves the directory or does not exist.
std::filesystem::path solution_path(const solutions::Solution& solution,
                                    const std::string& relative, const std::string& what);

} // namespace qx::deploy
