/*
 * Dispatches `quorvex COMMAND …` through a fixed table that pairs each subcommand's name, help
 * texts and accepted options with its handler. run_command looks the name up and parses the
 * remaining arguments against that command's options. It answers --help itself; otherwise it calls
 * the handler with the configuration read from the environment. Exceptions become exit statuses: a
 * UsageError gives 2 plus a hint to run --help, and any other exception gives 1. The same table
 * feeds both the command list and each command's help.
 */
#include "cli/commands.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include <spdlog/spdlog.h>

#include "cli/cli_setting.h"
#include "cli/command_handlers.h"
#include "cli/run_request.h"

namespace qx::cli {
namespace {

using Handler = int (*)(const Arguments&, const app::Config&);

// One table row. command_help pastes usage, summary and details together, so details must end with
// a newline and summary must not end with a period.
struct Command {
    const char* name;
    const char* summary;
    const char* usage; // after "quorvex "
    const char* details;
    std::vector<OptionSpec> options;
    Handler handler;
};

// Appends --help to a command's options so parse_arguments accepts it and run_command can answer
// it before the handler runs.
std::vector<OptionSpec> with_help(std::vector<OptionSpec> options) {
    options.push_back({"--help", false, false});
    return options;
}

const std::vector<Command>& commands() {
    // A function-local static, built once on first use. find_command returns pointers into it, and
    // these stay valid for the rest of the process.
    static const std::vector<Command> table = {
        {"list", "List the solutions", "list [--type T] [--lang en|zh] [--json]",
         "  --type T      only solutions of that type (solution, technical, …)\n"
         "  --lang L      language of names and summaries: en (default) or zh\n"
         "  --json        the list as JSON (what GET /api/solutions gives, without usage)\n",
         with_help({{"--type", true}, {"--lang", true}, {"--json", false}}), list_solutions},
        {"show", "Show a solution, its presets, steps and inputs",
         "show ID [--lang en|zh] [--json]",
         "  --lang L      language of the texts: en (default) or zh\n"
         "  --json        the solution and its deployment definition as JSON\n",
         with_help({{"--lang", true}, {"--json", false}}), show_solution},
        {"deploy", "Deploy a solution's steps, as the deploy page does",
         "deploy ID [--preset P] [--step S …] [--target local|ssh://user@host[:port]]\n"
         "               [--input NAME=VALUE …] [--password-stdin] [--yes]",
         "  --preset P        the preset (default: the solution's first)\n"
         "  --step S          deploy this step (repeatable; default: the preset's required steps)\n"
         "  --target T        local, or ssh://user@host[:port] for another machine\n"
         "  --input N=V       a value for the step input N (repeatable)\n"
         "  --password-stdin  read the SSH password from the first line of standard input\n"
         "  --yes             deploy again without asking when a step was deployed before\n"
         "Exit status 0 when every step completed, 1 with the failing step's reason,\n"
         "130 when stopped with Ctrl-C (the run is recorded as failed).\n",
         [] {
             // deploy and doctor start from run_options() and each add their own flag.
             auto options = run_options();
             options.push_back({"--yes", false, false});
             return options;
         }(),
         deploy_solution},
        {"logs", "Print the log of a deployment", "logs DEPLOYMENT_ID [--follow]",
         "  --follow      keep printing until the deployment ends\n",
         with_help({{"--follow", false}}), show_logs},
        {"history", "List the deployments, newest first", "history [--json]",
         "  --json        the history as JSON\n", with_help({{"--json", false}}), show_history},
        {"doctor", "Check, without changing anything, whether a deployment can run",
         "doctor ID [--preset P] [--step S …] [--target local|ssh://user@host[:port]]\n"
         "               [--input NAME=VALUE …] [--password-stdin] [--json]",
         "Checks SSH (reachable, host key, login), sudo, Docker, disk space, ports,\n"
         "tools, serial ports and the device architecture for each step, and prints the\n"
         "fix for each problem. Exit status 0 only when every check passed.\n",
         [] {
             auto options = run_options();
             options.push_back({"--json", false, false});
             return options;
         }(),
         check_solution},
    };
    return table;
}

const Command* find_command(std::string_view name) {
    for (const auto& command : commands())
        if (name == command.name) return &command;
    return nullptr;
}

// For example, the history row gives "usage: quorvex history [--json]\nList the deployments,
// newest first.\n" followed by its --json line.
std::string command_help(const Command& command) {
    return std::string("usage: quorvex ") + command.usage + "\n" + command.summary + ".\n" +
           command.details;
}

} // namespace

bool is_command(std::string_view word) {
    return word == "help" || find_command(word) != nullptr;
}

std::string commands_usage() {
    std::string text = "commands (quorvex COMMAND --help for each):\n";
    for (const auto& command : commands()) {
        std::string name = command.name;
        // Pads each name to ten columns so the summaries line up; "list", for example, gets six
        // spaces. Every name in the table is shorter than ten characters.
        text += "  " + name + std::string(10 - name.size(), ' ') + command.summary + "\n";
    }
    return text;
}

int run_command(const std::vector<std::string>& arguments,
                const std::filesystem::path& executable) {
    // Expects a non-empty vector. "help" alone, or "help" followed by an unknown name, prints the
    // command list instead of one command's help.
    if (arguments[0] == "help") {
        const auto* command = arguments.size() > 1 ? find_command(arguments[1]) : nullptr;
        std::cout << (command ? command_help(*command) : commands_usage());
        return 0;
    }
    // Not checked for null: the caller is expected to have passed this word through is_command,
    // and it is not "help", so it is in the table.
    const auto& command = *find_command(arguments[0]);
    // The service's own log lines (catalogue warnings among them) would mix with the
    // command's output; `quorvex doctor` tells what matters for a deployment.
    if (!std::getenv("SPDLOG_LEVEL")) spdlog::set_level(spdlog::level::err);
    // cli_config also runs inside the try, so a bad environment setting is reported as a usage
    // error with status 2.
    try {
        auto parsed = parse_arguments({arguments.begin() + 1, arguments.end()}, command.options);
        if (parsed.flag("--help")) {
            std::cout << command_help(command);
            return 0;
        }
        return command.handler(parsed, cli_config(executable));
    } catch (const UsageError& error) {
        std::cerr << "quorvex " << command.name << ": " << error.what() << "\n"
                  << "Try 'quorvex " << command.name << " --help'.\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "quorvex " << command.name << ": " << error.what() << "\n";
        return 1;
    }
}

} // namespace qx::cli
