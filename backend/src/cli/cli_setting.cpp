/*
 * Helpers the subcommand handlers share: they read the configuration, open the catalogue, and turn
 * an unknown solution id or a bad --lang value into a UsageError, which run_command reports with
 * exit status 2.
 */
#include "cli/cli_setting.h"

#include "cli/arguments.h"
#include "solutions/catalogue_layers.h"

namespace qx::cli {

app::Config cli_config(const std::filesystem::path& executable) {
    try {
        // No arguments are passed, so only the environment and the executable's path shape the
        // configuration. app::UsageError is rethrown as the command line's own UsageError so that
        // it gets the usage hint.
        return app::parse_config({}, app::process_environment(), executable);
    } catch (const app::UsageError& error) {
        throw UsageError(error.what());
    }
}

std::shared_ptr<solutions::SolutionStore> open_catalogue(const app::Config& config) {
    return std::make_shared<solutions::SolutionStore>(solutions::catalogue_layers(config));
}

std::shared_ptr<const solutions::Solution> require_solution(solutions::SolutionStore& store,
                                                            const std::string& id) {
    auto solution = store.find(id);
    if (!solution)
        throw UsageError("unknown solution '" + id + "' (quorvex list shows the solutions)");
    return solution;
}

solutions::Lang lang_option(const std::optional<std::string>& value) {
    if (!value || *value == "en") return solutions::Lang::en;
    if (*value == "zh") return solutions::Lang::zh;
    throw UsageError("--lang must be en or zh, not '" + *value + "'");
}

} // namespace qx::cli
