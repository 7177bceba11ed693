// One function per subcommand; commands.cpp parses the arguments and calls them.
#pragma once

#include "app/config.h"
#include "cli/arguments.h"

namespace qx::cli {

int list_solutions(const Arguments& arguments, const app::Config& config);
int show_solution(const Arguments& arguments, const app::Config& config);
int deploy_solution(const Arguments& arguments, const app::Config& config);
int show_logs(const Arguments& arguments, const app::Config& config);
int show_history(const Arguments& arguments, const app::Config& config);
int check_solution(const Arguments& arguments, const app::Config& config);

} // namespace qx::cli
