// The arguments of one command-line subcommand: positional values, options with a value
// (`--preset P`, `--preset=P`, repeatable ones collected in order) and flags.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::cli {

// Bad command-line input: printed as one line with a usage hint, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    std::string name; // with the dashes: "--preset"
    bool takes_value = false;
    bool repeatable = false;
};

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> values;
    std::set<std::string> flags;

    bool flag(const std::string& name) const { return flags.contains(name); }
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> all(const std::string& name) const;
};

// Throws UsageError for unknown options, a missing value, a repeated single option or a
// value given to a flag.
Arguments parse_arguments(const std::vector<std::string>& arguments,
                          const std::vector<OptionSpec>& options);

} // namespace qx::cli
