/*
 * Parses one subcommand's argument list against a table of option specs into positional values,
 * value lists and flags, and looks values up afterwards.
 */
#include "cli/arguments.h"

#include <algorithm>

namespace qx::cli {

std::optional<std::string> Arguments::value(const std::string& name) const {
    auto found = values.find(name);
    if (found == values.end() || found->second.empty()) return std::nullopt;
    // When an option was given more than once, the last value wins.
    return found->second.back();
}

std::vector<std::string> Arguments::all(const std::string& name) const {
    auto found = values.find(name);
    return found == values.end() ? std::vector<std::string>{} : found->second;
}

Arguments parse_arguments(const std::vector<std::string>& arguments,
                          const std::vector<OptionSpec>& options) {
    Arguments parsed;
    bool only_positional = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        // A lone "-" stays positional, as the usual name for standard input.
        if (only_positional || !argument.starts_with("-") || argument == "-") {
            parsed.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            only_positional = true;
            continue;
        }
        auto name = argument;
        std::optional<std::string> inline_value;
        // The split is at the first '=', so "--input=a=b" gives the name "--input" and the value
        // "a=b".
        if (auto equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            inline_value = argument.substr(equals + 1);
        }
        auto spec = std::find_if(options.begin(), options.end(),
                                 [&](const OptionSpec& option) { return option.name == name; });
        if (spec == options.end()) throw UsageError("unknown option '" + name + "'");
        if (!spec->takes_value) {
            if (inline_value) throw UsageError(name + " takes no value");
            // Flags go into a set, so a repeated flag is accepted once without error.
            parsed.flags.insert(name);
            continue;
        }
        if (!inline_value && i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
        auto& list = parsed.values[name];
        if (!list.empty() && !spec->repeatable) throw UsageError(name + " is given twice");
        // A separate value is taken from the next argument even when it starts with a dash:
        // "--preset --json" sets the preset to "--json".
        list.push_back(inline_value ? *inline_value : arguments[++i]);
    }
    return parsed;
}

} // namespace qx::cli
