/*
 * Keeps named commands in a map and checks a call's arguments against the command's ArgSpec list
 * before its handler may run. check_arguments reports the first mismatch as the text the page
 * receives; has_type and type_name supply each type's test and wording.
 */
#include "shell/command_registry.h"

#include <utility>

namespace orvanta::shell {

namespace {

// Any JSON number passes as number, integer or floating point alike; booleans do not.
bool has_type(const Json& value, ArgType type) {
    switch (type) {
    case ArgType::boolean:
        return value.is_boolean();
    case ArgType::string:
        return value.is_string();
    case ArgType::number:
        return value.is_number();
    }
    return false;
}

const char* type_name(ArgType type) {
    switch (type) {
    case ArgType::boolean:
        return "a boolean";
    case ArgType::string:
        return "a string";
    case ArgType::number:
        return "a number";
    }
    return "?";
}

} // namespace

void CommandRegistry::add(const std::string& name, RunsOn runs_on, std::vector<ArgSpec> args,
                          CommandHandler handler) {
    // A second add under the same name replaces the earlier command.
    m_commands.insert_or_assign(name, Command{runs_on, std::move(args), std::move(handler)});
}

const Command* CommandRegistry::find(const std::string& name) const {
    auto found = m_commands.find(name);
    return found == m_commands.end() ? nullptr : &found->second;
}

// Specs are checked in list order, the first failure wins, and keys not in the list are ignored.
// For spec url:string, both {} and {"url":null} give "missing required key url", while {"url":5}
// gives "url must be a string".
std::string check_arguments(const std::string& command_name, const Command& command,
                            const Json& args) {
    if (!args.is_object())
        return "invalid args for command " + command_name + ": expected an object";
    for (const auto& spec : command.args) {
        auto found = args.find(spec.name);
        if (found == args.end() || found->is_null()) {
            return "invalid args for command " + command_name + ": missing required key " +
                   spec.name;
        }
        if (!has_type(*found, spec.type)) {
            return "invalid args for command " + command_name + ": " + spec.name + " must be " +
                   type_name(spec.type);
        }
    }
    return {};
}

} // namespace orvanta::shell
