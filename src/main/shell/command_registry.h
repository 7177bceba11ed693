// Named commands the page may invoke: name → argument list, thread and handler.
#pragma once

#include "supervisor/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvanta::shell {

using Json = nlohmann::json;

// Resolves with a JSON value or rejects with a plain text that the page receives as is.
using CommandResult = Result<Json>;
using CommandHandler = std::function<CommandResult(const Json& args)>;

// Main-thread commands may touch the window; worker commands may block.
enum class RunsOn { main_thread, worker };

enum class ArgType { boolean, string, number };

struct ArgSpec {
    std::string name;
    ArgType type;
};

struct Command {
    RunsOn runs_on = RunsOn::main_thread;
    std::vector<ArgSpec> args;
    CommandHandler handler;
};

class CommandRegistry {
public:
    void add(const std::string& name, RunsOn runs_on, std::vector<ArgSpec> args,
             CommandHandler handler);
    const Command* find(const std::string& name) const;

private:
    std::map<std::string, Command, std::less<>> m_commands;
};

// Checks the arguments object against the command's list before its handler runs; the
// result is the rejection text, empty when the arguments fit.
std::string check_arguments(const std::string& command_name, const Command& command,
                            const Json& args);

} // namespace orvanta::shell
