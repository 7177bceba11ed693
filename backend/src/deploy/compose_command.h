// Which Compose a machine offers. The `docker compose` plugin (Compose v2) where it is
// installed, else the standalone `docker-compose` program (Compose v1, the only one some
// distributions ship, e.g. Debian 12). Both take the same `-p`, `-f`, `pull` and `up`
// arguments, so callers only swap the program in front of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "deploy/machine.h"

namespace qx::deploy {

// {"docker", "compose"} or {"docker-compose"}; nothing when the machine has neither.
std::optional<std::vector<std::string>> find_compose(Machine& machine);

// The full argument list: the program (e.g. what find_compose found), then `arguments`.
std::vector<std::string> program_argv(const std::vector<std::string>& program,
                                      const std::vector<std::string>& arguments);

} // namespace qx::deploy
