// The command line of quorvex besides running the service: `quorvex list|show|deploy|logs|
// history|doctor|help …`. Exit status 0 on success, 1 when the work failed, 2 for bad
// input (one line and a usage hint), 130 when stopped with Ctrl-C.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qx::cli {

// Whether the first argument names a subcommand (the service's own options start with --).
bool is_command(std::string_view word);

int run_command(const std::vector<std::string>& arguments, const std::filesystem::path& executable);

// The list of subcommands, for `quorvex --help`.
std::string commands_usage();

} // namespace qx::cli
