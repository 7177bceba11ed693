// The services every page of the app may call besides the host commands: shell opener,
// clipboard, process exit and relaunch, application identity. The updater registers its own
// entry points (updater/updater_commands.h).
#pragma once

#include "shell/command_registry.h"
#include "supervisor/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::shell {

class Runtime;

struct AppIdentity {
    std::string name;
    std::string version;
    std::string identifier;
};

// Longer addresses are refused before they reach the system's handlers.
inline constexpr std::size_t max_opened_url_length = 8192;

// Only web, mail and phone links go to the system's handlers; file: and custom schemes
// could run programs.
bool shell_open_allowed(std::string_view url);

// process.exit's code: an integer from 0 to 255, else the rejection text.
Result<int> exit_code_argument(const Json& code);

// The shell opener: hands an allowed URL to the system's default handler.
Status open_with_system_handler(const std::string& url);

// Registers, in this order: shell opener, clipboard, process, identity queries.
void register_shell_services(CommandRegistry& commands, Runtime& runtime,
                             const AppIdentity& identity);

} // namespace orvanta::shell
