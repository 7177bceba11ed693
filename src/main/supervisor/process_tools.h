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
void kill_by_name();          // SIGKILL to this user's processes named exactly the backend
std::vector<Pid> children_of(Pid pid);
std::vector<Pid> find_leftovers();            // this user's processes named exactly the backend
bool send_signal(Pid pid, int signal_number); // kill -<signal> <pid>; true on exit status 0

// Process ids from a tool's output: each whole line that is an unsigned 32-bit decimal
// number (optional leading "+"); other lines are skipped.
std::vector<Pid> parse_pids(std::string_view output);

// The process name the sweeps match ("quorvex"). Tests point it at a uniquely named
// stand-in so they never touch a real backend running on the same machine.
std::string backend_process_name();
void set_backend_process_name(std::string name);

} // namespace orvanta
