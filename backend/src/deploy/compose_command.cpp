/*
 * Finds which Compose program a machine has and builds argument lists with that program in front.
 */
#include "deploy/compose_command.h"

namespace qx::deploy {

std::optional<std::vector<std::string>> find_compose(Machine& machine) {
    using namespace std::chrono_literals;
    const std::vector<std::vector<std::string>> programs = {{"docker", "compose"},
                                                            {"docker-compose"}};
    // The plugin is tried first, so a machine with both gets {"docker", "compose"}; the first
    // program whose `version` run succeeds wins.
    for (const auto& program : programs) {
        MachineCommand probe{program_argv(program, {"version"}), {}, "", 30s, false};
        if (machine.capture(probe).first.ok()) return program;
    }
    return std::nullopt;
}

std::vector<std::string> program_argv(const std::vector<std::string>& program,
                                      const std::vector<std::string>& arguments) {
    auto argv = program;
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

} // namespace qx::deploy
