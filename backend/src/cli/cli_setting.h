// What every subcommand starts from: the service's configuration read from the same
// environment (QX_DATA_DIR, QX_SOLUTIONS_DIR, …), so the command line and a running app
// share the data directory, the catalogue and the database. Each command opens only what
// it needs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/config.h"
#include "solutions/localize.h"
#include "solutions/store.h"

namespace qx::cli {

app::Config cli_config(const std::filesystem::path& executable);

// The catalogue of the service's layers; solutions are parsed on first use.
std::shared_ptr<solutions::SolutionStore> open_catalogue(const app::Config& config);

// The solution with that id; throws UsageError when there is none.
std::shared_ptr<const solutions::Solution> require_solution(solutions::SolutionStore& store,
                                                            const std::string& id);

// "en" or "zh" (absent: en); throws UsageError for anything else.
solutions::Lang lang_option(const std::optional<std::string>& value);

} // namespace qx::cli
