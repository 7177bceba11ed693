// Signalling and process discovery through the standard tools kill, pkill and pgrep. A tool
// that cannot be run counts as failure; its exit status is the only result used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

using Pid = std::uint32_t;

bool is_alive(Pid pid);       // kill -0
void terminate_tree(Pid pid); // pkill -15 -P, then kill -15
void kill_tree(Pid pid);      // pkill -9 -P, then kill -9
std::vector<Pid> children_of(Pid pid);
bool send_signal(Pid pid, int signal_number); // kill -<signal> <pid>; true on exit status 0

// Process ids from a tool's output: each whole line that is an unsigned 32-bit decimal
// number (optional leading "+"); other lines are skipped.
std::vector<Pid> parse_pids(std::string_view output);

} // namespace orvanta
